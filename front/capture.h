// Captures of the screen and the speaker for headless runs: PNG screenshots, an animated GIF in emulated
// time, and a WAV file synthesised from the speaker's tone log.
//
// Frames are 32-bit RGBA in memory order R, G, B, A, as the VGA renderer produces them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pc/pit.h"

namespace qim::front {

// A host-boundary error: empty when all went well, otherwise a message for stderr.
using Error = std::string;

struct Frame {
  int width{0};
  int height{0};
  std::vector<uint32_t> rgba;  // width x height pixels
};

// Writes through a temporary file and a rename: a failed capture never leaves a partial file.
Error write_png(const std::filesystem::path& path, const Frame& frame);

// Animated GIF: a frame is added only when the picture changed; its display time is the emulated time
// until the next change. Each frame carries a palette of its own, so palette fades show as they are.
class GifRecorder {
 public:
  GifRecorder();
  ~GifRecorder();
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  void add(const Frame& frame, uint64_t at_ns);
  // Ends the last frame at `end_ns` and writes the file.
  Error finish(const std::filesystem::path& path, uint64_t end_ns);
  size_t frames() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Square-wave synthesis of the tone log (mono, 16 bit, 44.1 kHz) from time 0 to end_ns.
Error write_wav(const std::filesystem::path& path, std::span<const pc::Tone> tones, uint64_t end_ns);

}  // namespace qim::front
