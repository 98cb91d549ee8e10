// GIF files as bytes: the file's start, images with a palette of their own, and its end. The caller
// appends the parts to one buffer and writes it where it likes; a part that cannot be written leaves the
// buffer as it was and says why.
//
// The files are GIF89a, with no global colour table: every image carries its own palette (padded to a
// power of two) and a graphic control extension with its delay, drawn over what is shown ("do not
// dispose"), no transparency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/formats/lzw.h"

namespace qim::formats {

enum class GifError : uint8_t {
  None,
  BadScreenSize,  // the screen is not 1..65535 pixels each way
  BadRectangle,   // an image is empty or does not lie on the screen
  BadPalette,     // a palette has no colour or more than 256
  BadPixelCount,  // an image's pixels are not width x height
  PixelOutsidePalette,
  BadDelay,  // a delay is not 0..65535 hundredths of a second
  BadCode,   // code given for an image does not end where its sub-blocks say
};

std::string_view message(GifError error);

struct GifRgb {
  uint8_t r{0};
  uint8_t g{0};
  uint8_t b{0};
  bool operator==(const GifRgb&) const = default;
};

struct GifScreen {
  int width{0};
  int height{0};
  bool loop{true};  // the application extension that asks viewers to show the images over and over
};

// Where an image lies, how long it is shown, and its colours.
struct GifImage {
  int x{0};
  int y{0};
  int width{0};
  int height{0};
  int delay_cs{0};
  std::span<const GifRgb> palette;
};

// The header, the logical screen and, when asked, the loop extension.
GifError gif_begin(const GifScreen& screen, std::vector<uint8_t>& out);

// The LZW minimum code size of an image with `colours` palette entries: the palette's bits, 2 at least.
int gif_code_size(size_t colours);

// One image from its palette indices, row by row, encoded with `lzw`.
GifError gif_image(const GifScreen& screen, const GifImage& image, std::span<const uint8_t> indices,
                   LzwEncoder& lzw, std::vector<uint8_t>& out);

// One image from code made before by LzwEncoder::encode with gif_code_size(palette size): an image of the
// same indices again, under other colours, costs no encoding.
GifError gif_coded_image(const GifScreen& screen, const GifImage& image, std::span<const uint8_t> code,
                         std::vector<uint8_t>& out);

// The trailer.
void gif_end(std::vector<uint8_t>& out);

}  // namespace qim::formats
