// What the readers share: typed failures, the size gate and little-endian fields. Not for callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/formats/readers/image_read.h"

namespace qim::readers::detail {

inline ReadResult fail(Error error, std::string detail) {
  ReadResult r;
  r.error = error;
  r.detail = std::move(detail);
  return r;
}

// The gate every reader passes before it allocates: a zero or negative side is corrupt, a picture of
// more than `limit` bytes at `bytes_per_pixel` too large. The figures are checked in 64 bits, so a
// header's largest values cannot overflow.
inline ReadResult check_size(int64_t width, int64_t height, int bytes_per_pixel, uint64_t limit) {
  if (width <= 0 || height <= 0)
    return fail(Error::Corrupt, std::to_string(width) + "x" + std::to_string(height) + " is no picture size");
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytes_per_pixel;
  if (width > INT32_MAX || height > INT32_MAX || bytes > limit)
    return fail(Error::TooLarge, std::to_string(width) + "x" + std::to_string(height) + " needs " +
                                     std::to_string(bytes) + " bytes, over the limit of " +
                                     std::to_string(limit));
  return {};
}

// Makes an RGBA picture RGB when every pixel is opaque.
void drop_opaque_alpha(Image& image);

inline uint16_t le16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace qim::readers::detail
