// The suite's picture on the host: `Indexed`, the 16 DAC colours (6 bits a channel) and one colour
// number a pixel, 640 x 480, rows top to bottom; and `RgbImage`, any picture as 8-bit RGB. The screen
// shows a DAC value v as the 8-bit (v << 2) | (v >> 4) (lib/codec/qim_dac.h); every RGB output uses
// that rule, so what the formats write equals a screenshot of the machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_dac.h"
#include "lib/formats/format_error.h"

namespace qim::formats {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
inline constexpr int kColours = 16;

using codec::dac_to_8bit;
using codec::to_dac;
using Rgb = std::array<uint8_t, 3>;

struct Indexed {
  codec::Palette palette{};                                     // 16 x (r, g, b), 6-bit
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kPixels);  // colour numbers 0..15

  friend bool operator==(const Indexed&, const Indexed&) = default;
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// Every reader refuses a header of more pixels than this before anything is allocated, with this:
// "picture too large (30000x30000, over 67108864 pixels)".
inline constexpr uint64_t kMaxInputPixels = uint64_t{1} << 26;
Status too_many_pixels(uint64_t width, uint64_t height);

// Planes to colour numbers and back (colour = plane0 + 2 plane1 + 4 plane2 + 8 plane3, bit 7 leftmost).
Indexed to_indexed(const codec::Picture& picture);
codec::Picture to_picture(const Indexed& picture);

// The palette as the screen shows it: 16 entries of 8-bit RGB.
std::array<Rgb, kColours> screen_palette(const codec::Palette& palette);
// The picture as the screen shows it: 8-bit RGB, 3 bytes a pixel.
std::vector<uint8_t> to_rgb(const Indexed& picture);

// A 640x480 picture of at most 16 colours as it is: colours in order of first appearance, kept at
// 6 bits by to_dac. False when it has other dimensions or more than 16 distinct colours.
bool indexed_exactly(const RgbImage& image, Indexed& out);

// Numbers the colours anew (palette and pixels alike, the same picture on the screen) when a plane word
// of the picture equals a marker: the encoder would have to change such a word, and with it a pixel.
// The numbering is kept when it is free of marker words; otherwise the first free one of: the numbers
// with some of their bits inverted, then permutations in a fixed pseudo-random order. Returns false
// when none was found (the picture is then unchanged; a marker word in a plane of 19200 random words
// is already rare, and in every numbering at once practically impossible).
bool avoid_marker_words(Indexed& picture);

}  // namespace qim::formats
