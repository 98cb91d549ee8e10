// PNG files of every colour type and depth, written by libpng's own writer for the tests: the samples
// as given, and the ancillary chunks (gAMA, tRNS) a case asks for.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

namespace qim::test::png_files {

struct Layout {
  int width = 1;
  int height = 1;
  int colour_type = PNG_COLOR_TYPE_RGB;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  std::vector<uint8_t> rows;  // the rows as the file stores them, big-endian 16-bit samples
  double gamma = 0;           // a gAMA chunk when not 0 (0.45455: the usual "2.2")
  bool srgb = false;          // an sRGB chunk
  std::vector<png_color> palette;
  std::vector<uint8_t> palette_alpha;  // tRNS of a palette file
  bool transparent_colour = false;     // tRNS of a grey or RGB file: the colour `trns`
  png_color_16 trns{};
  bool interlaced = false;  // Adam7
};

inline void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The file, or empty if libpng refused that layout.
inline std::vector<uint8_t> write(const Layout& layout) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<std::size_t>(layout.height));
  const std::size_t row_bytes = layout.rows.size() / static_cast<std::size_t>(layout.height);
  for (int y = 0; y < layout.height; ++y)
    rows[y] = const_cast<png_bytep>(layout.rows.data()) + row_bytes * static_cast<std::size_t>(y);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
               layout.bit_depth, layout.colour_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (layout.gamma != 0) png_set_gAMA(png, info, layout.gamma);
  if (layout.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (!layout.palette.empty())
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  if (!layout.palette_alpha.empty()) {
    png_set_tRNS(png, info, layout.palette_alpha.data(), static_cast<int>(layout.palette_alpha.size()),
                 nullptr);
  } else if (layout.transparent_colour) {
    png_set_tRNS(png, info, nullptr, 0, &layout.trns);
  }
  png_write_info(png, info);
  if (layout.interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace qim::test::png_files
