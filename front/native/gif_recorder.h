// The GIF recording of a run: an animated GIF in emulated time, encoded as the frames come. Its memory
// stays a few frames however long the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "front/frame.h"
#include "hostio/status.h"

namespace qim::front {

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

}  // namespace qim::front
