// PNG in and out for `qim`, in memory: the host's pictures on hostio's PNG codec.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/qim_core.h"
#include "hostio/status.h"

namespace qim::host {

// The picture as a 4-bit palette PNG: a 16-entry PLTE in the renderer's 8-bit values, the colour
// numbers as the pixels. Decoded, it is the screenshot of the picture. Empty if libpng fails.
std::vector<uint8_t> encode_png(const Indexed& picture);

// An 8-bit RGB PNG (thumbnails), written fast. Empty if libpng fails.
std::vector<uint8_t> encode_png_rgb(const RgbImage& image);

struct DecodedPng {
  // A 640x480 palette PNG of at most 16 entries (and no transparency) keeps its colour numbers and
  // palette order: `indexed` is set, and `image` is empty. Any other PNG comes as 8-bit RGB in `image`,
  // transparency composed onto black.
  bool is_indexed = false;
  Indexed indexed;
  RgbImage image;
};
hostio::Status decode_png(std::span<const uint8_t> file, DecodedPng& out);

}  // namespace qim::host
