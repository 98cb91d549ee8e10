// PCX files made by the tests: the header of the one kind the converter takes, encoded data, and netpbm
// (the outside oracle) on the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qim::pcx_files {

using Bytes = std::vector<uint8_t>;

inline void put_word(Bytes& bytes, std::size_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The header of a 640x480 picture of 4 planes of 1 bit, 80 bytes a plane line; palette bytes as given.
inline Bytes pcx_header(const Bytes& palette_bytes = Bytes(48, 0)) {
  Bytes h(128, 0);
  h[0] = 10;  // manufacturer
  h[1] = 5;   // version
  h[2] = 1;   // run-length encoding
  h[3] = 1;   // bits per pixel
  put_word(h, 8, 639);
  put_word(h, 10, 479);
  std::copy(palette_bytes.begin(), palette_bytes.end(), h.begin() + 16);
  h[65] = 4;            // planes
  put_word(h, 66, 80);  // bytes per plane line
  return h;
}

// Encoded data that moves the reader on by n bytes and draws nothing.
inline Bytes zeros(std::size_t n) {
  Bytes data;
  for (; n >= 63; n -= 63) data.insert(data.end(), {0xFF, 0x00});
  if (n > 0) data.insert(data.end(), {static_cast<uint8_t>(0xC0 + n), 0x00});
  return data;
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline bool have_netpbm() {
  return std::system("command -v ppmtopcx >/dev/null 2>&1 && command -v pcxtoppm >/dev/null 2>&1") == 0;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace qim::pcx_files
