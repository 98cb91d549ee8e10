// A frame of the screen as the front ends show and capture it.
//
// Frames are 32-bit RGBA in memory order R, G, B, A, as the VGA renderer produces them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

}  // namespace qim::front
