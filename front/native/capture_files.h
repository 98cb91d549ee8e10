// The capture files of the commands: PNG screenshots here, the GIF and WAV recordings in
// gif_recorder.h and wav_recorder.h.
//
// Every capture is written to a temporary file with a short name in the output's own directory and
// renamed over the output when it is complete: a capture that fails or is cut short leaves the file that
// was there before, and no partial file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "front/frame.h"
#include "hostio/files.h"
#include "hostio/signals.h"
#include "hostio/status.h"

namespace qim::front {

// Refuses, before a run, an output that could not be written: another extension than the kind's (".png",
// ".gif", ".wav", in any case), a directory, a directory that does not exist or is not writable.
hostio::Status check_output(const std::filesystem::path& path, CaptureKind kind);

// The file to write next in `dir`: PREFIXnnnn.EXT numbered one past the highest number there (0001 in a
// directory without one).
std::filesystem::path next_numbered(const std::filesystem::path& dir, const std::string& prefix,
                                    const std::string& ext);

// Removes the temporary files of captures in progress. Async-signal-safe: for a signal handler that
// ends the process at once.
using hostio::remove_temporaries_now;

hostio::Status write_png(const std::filesystem::path& path, const Frame& frame);

// The steps of writing a capture file, each failure said with the file's name: the temporary file is
// created beside `target`, written (and removed when a write fails), and put in place.
hostio::Status create_capture(hostio::AtomicFile& file, const std::filesystem::path& target);
hostio::Status write_capture(hostio::AtomicFile& file, std::span<const uint8_t> bytes);
hostio::Status commit_capture(hostio::AtomicFile& file);
hostio::Status capture_write_error(const std::filesystem::path& path, const std::string& why);

}  // namespace qim::front
