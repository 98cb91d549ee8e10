// Any picture to a QIM picture: scaled into 640x480 and reduced to 16 colours of the DAC.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/pictures.h"

namespace qim::host {

enum class Geometry : uint8_t {
  Exact,  // 640x480 of at most 16 colours only, converted as it is
  Fit,    // scaled to fit inside 640x480, centred on the border colour
  Fill,   // scaled to cover 640x480, the overhang cut off evenly on both sides
};

struct QuantizeOptions {
  Geometry geometry = Geometry::Exact;
  std::array<uint8_t, 3> border{0, 0, 0};  // 8-bit RGB, for kFit
  bool dither = true;                      // libimagequant's error diffusion; nearest colour otherwise
};

// Scales `image` to `width` x `height` from the source rectangle at (x0, y0) of size w x h (in source
// pixels), averaging the pixels each output pixel covers (a box filter at least one source pixel wide,
// which is linear interpolation when enlarging). An output of the source's own size and rectangle is the
// source itself, pixel for pixel.
RgbImage resample(const RgbImage& image, int width, int height, double x0, double y0, double w, double h);

// The picture in 640x480 by the options' geometry (kExact: the image itself).
RgbImage place(const RgbImage& image, const QuantizeOptions& options);

// A picture of the suite: exact when `image` is 640x480 with at most 16 colours (kept at 6 bits);
// otherwise, with kFit or kFill, placed and quantised by libimagequant to 16 colours at the DAC's 6 bits
// a channel (refined in RGB), then mapped onto the colours as the screen will show them: dithered by
// libimagequant, or each pixel to the nearest of them in RGB. A border that shows is its own colour,
// exact. kExact refuses other pictures:
// the message says why ("is 800x600, not 640x480" / "has more than 16 colours").
std::string to_indexed(const RgbImage& image, const QuantizeOptions& options, Indexed& out);

}  // namespace qim::host
