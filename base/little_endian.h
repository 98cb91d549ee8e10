// Little-endian numbers in bytes: the byte order of every file and memory image of the suite (PCX, QIM,
// PSF fonts, GIF, WAV, the PC's own memory). The one reader and writer that every layer includes; it
// needs nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qim::base {

constexpr uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
constexpr uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// The number at `at` of `bytes`; the caller has checked that it lies inside.
constexpr uint16_t le16(std::span<const uint8_t> bytes, std::size_t at) {
  return le16(bytes.data() + at);
}
constexpr uint32_t le32(std::span<const uint8_t> bytes, std::size_t at) {
  return le32(bytes.data() + at);
}

constexpr void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace qim::base
