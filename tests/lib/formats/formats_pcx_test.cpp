// lib/formats' PCX writer: the header from its named fields, each where the PCX reader finds it.
#include <gtest/gtest.h>

#include "lib/formats/pcx_file.h"
#include "lib/pcx/pcx_decode.h"

namespace qim::formats {
namespace {

bool same(const pcx::Header& a, const pcx::Header& b) {
  return a.manufacturer == b.manufacturer && a.version == b.version && a.encoding == b.encoding &&
         a.bits_per_pixel == b.bits_per_pixel && a.x_min == b.x_min && a.y_min == b.y_min &&
         a.x_max == b.x_max && a.y_max == b.y_max && a.horizontal_dpi == b.horizontal_dpi &&
         a.vertical_dpi == b.vertical_dpi && a.colour_map == b.colour_map && a.reserved == b.reserved &&
         a.planes == b.planes && a.bytes_per_line == b.bytes_per_line && a.palette_info == b.palette_info;
}

// Every field given a value of its own, so that a field written at another's place is seen.
TEST(FormatsPcx, HeaderFieldsAreWhereTheReaderFindsThem) {
  pcx::Header h;
  h.manufacturer = 10;
  h.version = 5;
  h.encoding = 1;
  h.bits_per_pixel = 2;
  h.x_min = 0x0102;
  h.y_min = 0x0304;
  h.x_max = 0x0506;
  h.y_max = 0x0708;
  h.horizontal_dpi = 0x090A;
  h.vertical_dpi = 0x0B0C;
  for (std::size_t i = 0; i < h.colour_map.size(); ++i) h.colour_map[i] = static_cast<uint8_t>(0x40 + i);
  h.reserved = 0x77;
  h.planes = 3;
  h.bytes_per_line = 0x1234;
  h.palette_info = 2;
  const auto bytes = header_bytes(h);
  const std::optional<pcx::Header> back = pcx::parse_header(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(same(*back, h));
  for (std::size_t i = 70; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "filler byte " << i;
}

// The header a picture's file gets is the one PCX2QIM takes, its palette the picture's.
TEST(FormatsPcx, APicturesFileHasTheHeaderPcx2QimTakes) {
  Indexed picture;
  for (std::size_t i = 0; i < picture.palette.size(); ++i) picture.palette[i] = static_cast<uint8_t>(i + 5);
  const std::vector<uint8_t> file = encode_pcx(picture);
  EXPECT_TRUE(pcx::check_header(file).ok()) << pcx::check_header(file).message;
  EXPECT_EQ(pcx::read_palette(file), picture.palette);
}

}  // namespace
}  // namespace qim::formats
