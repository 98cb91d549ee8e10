#include "lib/formats/pcx_file.h"

#include <cstddef>

namespace qim::formats {

namespace {

constexpr std::size_t kRowBytes = kWidth / 8;

// Little-endian fields written one after the other, as the header lays them out.
struct HeaderWriter {
  std::array<uint8_t, pcx::kHeaderBytes> bytes{};
  std::size_t at = 0;

  void byte(uint8_t v) { bytes[at++] = v; }
  void word(uint16_t v) {
    byte(static_cast<uint8_t>(v));
    byte(static_cast<uint8_t>(v >> 8));
  }
};

}  // namespace

Result<std::vector<uint8_t>> pcx_to_qim(std::span<const uint8_t> pcx, std::string_view name) {
  const pcx::HeaderCheck check = pcx::check_header(pcx);
  if (!check.ok()) return Status(Error::UnsupportedKind, check.for_file(name));
  const pcx::Picture drawn = pcx::decode(pcx);
  codec::Picture picture;
  picture.palette = drawn.palette;
  for (int p = 0; p < pcx::kPlaneCount; ++p) pcx::plane_words(drawn.plane(p), picture.planes[p]);
  return codec::encode_file(picture).bytes;
}

pcx::Header pcx_header_for(const codec::Palette& palette) {
  pcx::Header h;
  h.manufacturer = pcx::kManufacturer;
  h.version = 5;  // 3.0 and later: the header's palette is used
  h.encoding = pcx::kRunLengthEncoding;
  h.bits_per_pixel = 1;  // a plane
  h.x_max = kWidth - 1;
  h.y_max = kHeight - 1;
  h.horizontal_dpi = 96;
  h.vertical_dpi = 96;
  for (std::size_t i = 0; i < pcx::kPaletteBytes; ++i) h.colour_map[i] = dac_to_8bit(palette[i] & 0x3F);
  h.planes = pcx::kPlaneCount;
  h.bytes_per_line = pcx::kLineBytes;
  h.palette_info = 1;  // colour
  return h;
}

std::array<uint8_t, pcx::kHeaderBytes> header_bytes(const pcx::Header& h) {
  HeaderWriter w;
  w.byte(h.manufacturer);
  w.byte(h.version);
  w.byte(h.encoding);
  w.byte(h.bits_per_pixel);
  for (uint16_t v : {h.x_min, h.y_min, h.x_max, h.y_max, h.horizontal_dpi, h.vertical_dpi}) w.word(v);
  for (uint8_t v : h.colour_map) w.byte(v);
  w.byte(h.reserved);
  w.byte(h.planes);
  w.word(h.bytes_per_line);
  w.word(h.palette_info);
  return w.bytes;  // the rest, 58 bytes of filler, stays 0
}

std::vector<uint8_t> encode_pcx(const Indexed& picture) {
  const std::array<uint8_t, pcx::kHeaderBytes> header = header_bytes(pcx_header_for(picture.palette));
  std::vector<uint8_t> out(header.begin(), header.end());
  const codec::Picture planes = to_picture(picture);
  std::array<std::array<uint8_t, codec::kPlaneBytes>, codec::kPlanes> bytes;
  for (std::size_t p = 0; p < codec::kPlanes; ++p) codec::plane_to_bytes(planes.planes[p], bytes[p]);
  out.reserve(out.size() + 4 * codec::kPlaneBytes / 2);
  // Runs stay inside a plane line, as other readers expect; a byte of 0xC0 and up is always written as
  // a run, also when single: many readers take 0xC0 for a run of nothing.
  for (int row = 0; row < kHeight; ++row) {
    for (std::size_t p = 0; p < codec::kPlanes; ++p) {
      const uint8_t* line = &bytes[p][row * kRowBytes];
      std::size_t i = 0;
      while (i < kRowBytes) {
        std::size_t n = 1;
        while (i + n < kRowBytes && n < 63 && line[i + n] == line[i]) ++n;
        if (n > 1 || line[i] >= pcx::kRunBase) out.push_back(static_cast<uint8_t>(pcx::kRunBase | n));
        out.push_back(line[i]);
        i += n;
      }
    }
  }
  return out;
}

}  // namespace qim::formats
