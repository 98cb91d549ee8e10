// PNG in and out, in memory, on libpng's simplified API (png_image_*): libpng reports a failure as a
// message in the image, so no longjmp ever crosses a C++ frame.
//
// Pixels are rows top-down without padding: three bytes R, G, B a pixel, or one palette index. A
// palette picture is written with the fewest bits a pixel its palette needs (4 for 16 colours, 8 for
// up to 256). Written files carry an sRGB chunk: the colours are the screen's, as they are.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "hostio/status.h"

namespace qim::hostio {

using Rgb = std::array<uint8_t, 3>;

// How hard zlib works: `small` is libpng's default for RGB and zlib's best for palette pictures; `fast`
// writes unfiltered rows at a quick level, for files a little larger in much less time.
enum class PngEffort { small, fast };

Status encode_png_rgb(int width, int height, std::span<const uint8_t> rgb, PngEffort effort,
                      std::vector<uint8_t>& out);
Status encode_png_palette(int width, int height, std::span<const Rgb> palette,
                          std::span<const uint8_t> indices, PngEffort effort, std::vector<uint8_t>& out);

// A PNG file read in two steps: open() reads the header, so that the caller can choose how to take the
// pixels (and refuse a size) before any are decoded.
class PngReader {
 public:
  PngReader();
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // `file` must stay as it is until the pixels are read.
  Status open(std::span<const uint8_t> file);

  int width() const;
  int height() const;
  // A palette file (colour type 3); with transparency when it has a tRNS chunk.
  bool has_palette() const;
  bool has_transparency() const;
  int palette_entries() const;

  // The picture as 8-bit RGB, transparency composed onto `background`.
  Status read_rgb(Rgb background, std::vector<uint8_t>& rgb);
  // The palette file's own indices and entries, in the file's order. Refused for a file without a
  // palette, or with transparency, and for an index past the palette's end.
  Status read_palette(std::vector<Rgb>& palette, std::vector<uint8_t>& indices);

 private:
  struct Image;
  std::unique_ptr<Image> image_;
};

}  // namespace qim::hostio
