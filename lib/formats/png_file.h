// PNG in and out, in memory: the one user of libpng in the tree. Written by libpng's simplified API
// (png_image_*, RGB) or by hand on zlib (palette pictures, for zlib's settings); read by libpng's own
// API, the samples taken as they are at every depth (see PngReader).
//
// Pixels are rows top-down without padding: three bytes R, G, B a pixel, or one palette index. A
// palette picture is written with the fewest bits a pixel its palette needs (4 for 16 colours, 8 for
// up to 256). Written files carry an sRGB chunk: the colours are the screen's, as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/formats/format_error.h"
#include "lib/formats/picture.h"

namespace qim::formats {

// How hard zlib works: `small` is libpng's default for RGB and zlib's best for palette pictures; `fast`
// writes unfiltered rows at a quick level, for files a little larger in much less time.
enum class PngEffort { Small, Fast };

Status encode_png_rgb(int width, int height, std::span<const uint8_t> rgb, PngEffort effort,
                      std::vector<uint8_t>& out);
Status encode_png_palette(int width, int height, std::span<const Rgb> palette,
                          std::span<const uint8_t> indices, PngEffort effort, std::vector<uint8_t>& out);

// A frame of a front end: its pixels as 32-bit words whose bytes are R, G, B, A in memory (A is not
// written: frames are opaque), and, when it comes from the adapter, the colour number of each pixel
// and the colour of each number. With numbers it is written as a palette picture, else as RGB.
struct PngFrame {
  int width = 0;
  int height = 0;
  std::span<const uint32_t> rgba{};
  std::span<const uint8_t> numbers{};  // empty, or width x height indices into `palette`
  std::span<const Rgb> palette{};
};
Result<std::vector<uint8_t>> encode_png_frame(const PngFrame& frame, PngEffort effort = PngEffort::Small);

// The suite's picture as a 4-bit palette PNG: a 16-entry PLTE in the screen's 8-bit values, the colour
// numbers as the pixels. Decoded, it is the screenshot of the picture. zlib's fast setting: it takes
// well under half the time of the usual level for files a few per cent larger.
Result<std::vector<uint8_t>> encode_png(const Indexed& picture);
// An 8-bit RGB PNG (thumbnails), written fast.
Result<std::vector<uint8_t>> encode_png(const RgbImage& image);

// A PNG file read in two steps: open() reads the header, so that the caller can choose how to take the
// pixels (and refuse a size) before any are decoded.
//
// Samples are the screen's values at every depth: a 16-bit sample is its 8-bit rounding (v / 257), a
// sample below 8 bits its share of 255; gAMA, sRGB, cHRM and iCCP are ignored, as netpbm's pngtopam
// ignores them. Transparency is mixed with the background by the samples' values.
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

  struct Image;

 private:
  std::unique_ptr<Image> image_;
};

struct DecodedPng {
  // A 640x480 palette PNG of at most 16 entries (and no transparency) keeps its colour numbers and
  // palette order: `is_indexed` is set, `indexed` holds it and `image` is empty. Any other PNG comes as
  // 8-bit RGB in `image`, transparency composed onto black; one of more than kMaxInputPixels is
  // refused (kTooManyPixels) before its pixels are given room.
  bool is_indexed = false;
  Indexed indexed;
  RgbImage image;
};
Result<DecodedPng> decode_png(std::span<const uint8_t> file);

}  // namespace qim::formats
