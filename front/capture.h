// Captures of the screen and the speaker: PNG screenshots, an animated GIF in emulated time, and a WAV
// file synthesised from the speaker's tone log.
//
// Every capture is written to a temporary file with a short name in the output's own directory and
// renamed over the output when it is complete: a capture that fails or is cut short leaves the file that
// was there before, and no partial file. Recordings stream: their memory stays a few frames (GIF) or one
// buffer of samples (WAV) however long the run.
//
// Frames are 32-bit RGBA in memory order R, G, B, A, as the VGA renderer produces them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hostio/signals.h"
#include "hostio/status.h"
#include "pc/hw/pit.h"

namespace qim::front {

struct Frame {
  int width{0};
  int height{0};
  std::vector<uint32_t> rgba;  // width x height pixels
  // The same picture as the adapter drew it, when it comes from one: a colour number (0-15) per pixel,
  // row by row, and the colour of each number, so that colours[numbers[i]] == rgba[i]. Empty when the
  // frame is pixels only.
  std::vector<uint8_t> numbers;
  std::array<uint32_t, 16> colours{};
};

// The kinds of capture, each with the one extension it writes.
enum class CaptureKind { Png, Gif, Wav };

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

// Animated GIF, encoded as the frames come. A frame with colour numbers is recorded from them (the same
// file as from its pixels, in a fraction of the time). A frame is written only when the picture changed: the
// frames between add to the shown frame's delay. A frame stores the rectangle that changed since the frame
// before, with a palette of its own (so palette fades show as they are). A frame shown longer than a GIF
// delay can say (655.35 s) is followed by repeats of itself, so that every frame lasts as long as it was
// on the screen.
class GifRecorder {
 public:
  GifRecorder();
  ~GifRecorder();  // removes an unfinished file
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  // Creates the (temporary) file.
  hostio::Status start(const std::filesystem::path& path);
  // The screen at emulated time `at_ns`. Writes the frame before it once it is known to have changed.
  hostio::Status add(const Frame& frame, uint64_t at_ns);
  // Ends the last frame at `end_ns`, writes it and puts the file in place.
  hostio::Status finish(uint64_t end_ns);
  // Removes the unfinished file.
  void abandon();

  size_t frames() const;          // distinct frames so far (the one still held included)
  size_t images_written() const;  // GIF images in the file, repeats included
  // The most bytes of frame and pixel buffers held at once: a few frames, whatever the run's length.
  size_t peak_buffer_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Square-wave synthesis of the tone log (mono, 16 bit, 44.1 kHz), streamed: each call to advance()
// writes the samples up to a point of emulated time. A WAV file cannot hold more than 4 GiB of samples
// (13.5 hours); at that limit the recording stops with a valid file and says so once.
class WavRecorder {
 public:
  static constexpr int kRate = 44100;
  static constexpr uint64_t kMaxSamples = (0xFFFFFFFFull - 36) / 2;

  explicit WavRecorder(uint64_t max_samples = kMaxSamples);
  ~WavRecorder();  // removes an unfinished file
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // Creates the (temporary) file; the sound starts at emulated time `origin_ns`.
  hostio::Status start(const std::filesystem::path& path, uint64_t origin_ns = 0);
  // Writes the samples from the last point up to `until_ns`. `tones` may be the whole log; tones that
  // ended before the last point are skipped. Returns a message once, when the limit is reached.
  hostio::Status advance(std::span<const pc::Tone> tones, uint64_t until_ns);
  // Writes the rest up to `end_ns` and puts the file in place. Returns write errors only: call advance()
  // first to hear of the limit.
  hostio::Status finish(std::span<const pc::Tone> tones, uint64_t end_ns);
  void abandon();
  bool full() const;
  uint64_t samples() const;
  size_t buffer_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The sample that emulated time `ns` falls in, without overflow for any 64-bit time.
uint64_t sample_at(uint64_t ns, uint64_t rate);

// The whole tone log as one WAV file.
hostio::Status write_wav(const std::filesystem::path& path, std::span<const pc::Tone> tones, uint64_t end_ns);

}  // namespace qim::front
