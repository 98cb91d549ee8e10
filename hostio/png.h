// PNG as the front ends called it here, forwarded to lib/formats (lib/formats/png_file.h), where the one
// PNG codec of the tree lives. New code calls lib/formats itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "hostio/status.h"
#include "lib/formats/png_file.h"

namespace qim::hostio {

using formats::PngEffort;
using formats::PngReader;
using formats::Rgb;

// The formats' verdict as a hostio status: a fault of the library or of the call is internal, any other
// a fault of the input.
inline Status png_status(const formats::Status& status) {
  if (status.ok()) return {};
  const bool internal = status.error() == formats::Error::kLibrary ||
                        status.error() == formats::Error::kWrongCall ||
                        status.error() == formats::Error::kBadPicture;
  return Status::error(internal ? StatusCode::internal : StatusCode::format, status.message());
}

inline Status encode_png_rgb(int width, int height, std::span<const uint8_t> rgb, PngEffort effort,
                             std::vector<uint8_t>& out) {
  return png_status(formats::encode_png_rgb(width, height, rgb, effort, out));
}
inline Status encode_png_palette(int width, int height, std::span<const Rgb> palette,
                                 std::span<const uint8_t> indices, PngEffort effort,
                                 std::vector<uint8_t>& out) {
  return png_status(formats::encode_png_palette(width, height, palette, indices, effort, out));
}

}  // namespace qim::hostio
