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

inline std::string quoted(const std::filesystem::path& path) {
  return std::string("'").append(path.string()).append("'");
}

// Synthetic 640x480 pictures of palette indices, which netpbm turns into 4-plane PCX files: the one
// table of the decoder's and the converter's oracle tests.
struct SyntheticPicture {
  const char* name = "";  // also a DOS base name
  int (*index_at)(int x, int y) = nullptr;
  int colours = 16;
};
inline constexpr SyntheticPicture kSyntheticPictures[] = {
    // Stripes whose edges fall inside bytes.
    {"STRIPES", [](int x, int y) { return x / 7 + y / 5; }, 16},
    // Noise: almost all literals, with the odd short run.
    {"NOISE",
     [](int x, int y) {
       uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
       h ^= h >> 13;
       return int(h * 2246822519u >> 28);
     },
     16},
    // Big flat blocks: long runs up to every line end.
    {"BLOCKS", [](int x, int y) { return x / 160 + 4 * (y / 120); }, 16},
    // Three colours: the rest of the header palette is padding.
    {"RINGS", [](int x, int y) { return ((x - 320) * (x - 320) + (y - 240) * (y - 240)) / 900; }, 3},
};

// The picture as a binary PPM: sixteen colours that differ at 6 bits in every component (none of them
// the black of unused entries), so a mixed-up index cannot pass.
inline Bytes ppm_of(const SyntheticPicture& picture) {
  const std::string head = "P6\n640 480\n255\n";
  Bytes ppm(head.begin(), head.end());
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int i = picture.index_at(x, y) % picture.colours;
      ppm.insert(ppm.end(), {static_cast<uint8_t>(i * 16 + 5), static_cast<uint8_t>(255 - i * 16),
                             static_cast<uint8_t>((i * 7 % 16) * 16 + 10)});
    }
  }
  return ppm;
}

}  // namespace qim::pcx_files
