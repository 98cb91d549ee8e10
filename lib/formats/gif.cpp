/*
 * Builds an animated GIF89a stream by appending to the caller's byte vector. The caller begins the
 * stream once, adds images one after another, either from pixel indices or from ready LZW code,
 * and ends it once; no state is kept between calls, so this order and passing the same screen each
 * time are up to the caller. Each image carries its own palette. A call that returns an error
 * leaves the vector at the length it had.
 */
#include "lib/formats/gif.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"

namespace qim::formats {

std::string_view message(GifError error) {
  switch (error) {
    case GifError::None:
      return "no error";
    case GifError::BadScreenSize:
      return "a GIF screen is 1 to 65535 pixels each way";
    case GifError::BadRectangle:
      return "a GIF image is empty or lies outside the screen";
    case GifError::BadPalette:
      return "a GIF palette has 1 to 256 colours";
    case GifError::BadPixelCount:
      return "a GIF image's pixels are not its width times its height";
    case GifError::PixelOutsidePalette:
      return "a GIF image's pixel is not in its palette";
    case GifError::BadDelay:
      return "a GIF delay is 0 to 655.35 seconds";
    case GifError::BadCode:
      return "the GIF image code is not a run of data sub-blocks";
  }
  return "unknown GIF error";
}

namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr uint8_t kApplication = 0xFF;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kDoNotDispose = 1;
constexpr int kMaxSide = 65535;

// The smallest number of bits, at least 1, whose power of two holds the colours: 2 colours give 1,
// 5 give 3 and 256 give 8.
int palette_bits(size_t colours) {
  int bits = 1;
  while ((size_t{1} << bits) < colours) ++bits;
  return bits;
}

void put16(std::vector<uint8_t>& out, int v) {
  uint8_t b[2];
  base::put_le16(b, static_cast<uint16_t>(v));
  out.insert(out.end(), b, b + 2);
}

GifError check(const GifScreen& screen, const GifImage& image) {
  if (image.width < 1 || image.height < 1 || image.x < 0 || image.y < 0 ||
      image.x + image.width > screen.width || image.y + image.height > screen.height) {
    return GifError::BadRectangle;
  }
  // At most 256 colours keeps palette_bits at 8 or below, so bits - 1 fits the descriptor's
  // three-bit size field.
  if (image.palette.empty() || image.palette.size() > 256) return GifError::BadPalette;
  if (image.delay_cs < 0 || image.delay_cs > 0xFFFF) return GifError::BadDelay;
  return GifError::None;
}

// The graphic control extension, the image descriptor, the local colour table and the code-size byte.
void put_image_head(const GifImage& image, std::vector<uint8_t>& out) {
  const int bits = palette_bits(image.palette.size());
  // The disposal method sits in bits 2 to 4 of the flags. Leaving each image in place lets a later
  // one cover just the rectangle that changed.
  out.insert(out.end(), {kExtension, kGraphicControl, 4, kDoNotDispose << 2});
  put16(out, image.delay_cs);
  out.insert(out.end(), {0xFF, 0});  // no transparent colour, end of the extension
  out.push_back(kImageSeparator);
  put16(out, image.x);
  put16(out, image.y);
  put16(out, image.width);
  put16(out, image.height);
  // The size field holds bits - 1, and the table must have exactly 2^bits entries: 5 colours give
  // bits 3, field 2 and 8 entries, the last 3 of them black padding.
  out.push_back(static_cast<uint8_t>(0x80 | (bits - 1)));  // a local colour table, not interlaced
  const size_t table = size_t{1} << bits;
  const size_t at = out.size();
  out.resize(at + 3 * table, 0);
  for (size_t i = 0; i < image.palette.size(); ++i) {
    out[at + 3 * i] = image.palette[i].r;
    out[at + 3 * i + 1] = image.palette[i].g;
    out[at + 3 * i + 2] = image.palette[i].b;
  }
  out.push_back(static_cast<uint8_t>(gif_code_size(image.palette.size())));
}

}  // namespace

// GIF allows no LZW code size below 2, so a 2-colour palette has a 2-entry table but a code size
// of 2.
int gif_code_size(size_t colours) {
  return std::max(2, palette_bits(colours));
}

GifError gif_begin(const GifScreen& screen, std::vector<uint8_t>& out) {
  if (screen.width < 1 || screen.width > kMaxSide || screen.height < 1 || screen.height > kMaxSide)
    return GifError::BadScreenSize;
  static constexpr char kHeader[] = "GIF89a";
  // Copies 6 characters, leaving out the literal's terminating zero.
  out.insert(out.end(), kHeader, kHeader + 6);
  put16(out, screen.width);
  put16(out, screen.height);
  out.insert(out.end(), {0x70, 0, 0});  // 8 bits of colour resolution, no global table
  if (screen.loop) {
    static constexpr char kNetscape[] = "NETSCAPE2.0";
    out.insert(out.end(), {kExtension, kApplication, 11});
    out.insert(out.end(), kNetscape, kNetscape + 11);
    out.insert(out.end(), {3, 1, 0, 0, 0});  // loop forever
  }
  return GifError::None;
}

GifError gif_image(const GifScreen& screen, const GifImage& image, std::span<const uint8_t> indices,
                   LzwEncoder& lzw, std::vector<uint8_t>& out) {
  if (const GifError e = check(screen, image); e != GifError::None) return e;
  if (indices.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    return GifError::BadPixelCount;
  const size_t start = out.size();
  put_image_head(image, out);
  // The LZW code takes any index of the code size; the palette's own size is the limit here.
  if (image.palette.size() < (size_t{1} << gif_code_size(image.palette.size()))) {
    // With 5 colours the code size is 3, so indices 5 to 7 would encode without complaint yet name
    // padding entries. A palette that fills its code size skips this scan.
    uint8_t highest = 0;
    for (uint8_t i : indices) highest = std::max(highest, i);
    if (highest >= image.palette.size()) {
      out.resize(start);
      return GifError::PixelOutsidePalette;
    }
  }
  if (lzw.encode(gif_code_size(image.palette.size()), indices, out) != LzwError::None) {
    // Takes back the image head as well as any code already appended.
    out.resize(start);
    return GifError::PixelOutsidePalette;
  }
  out.push_back(0);
  return GifError::None;
}

GifError gif_coded_image(const GifScreen& screen, const GifImage& image, std::span<const uint8_t> code,
                         std::vector<uint8_t>& out) {
  if (const GifError e = check(screen, image); e != GifError::None) return e;
  // Hops from length byte to length byte: for 2, a, b, 1, c it goes 0, 3, 5 and ends exactly at
  // the size. A last block that claims too much overshoots, and a zero length stops the walk
  // early; both are refused, so the code must come without its terminator.
  size_t at = 0;
  while (at < code.size() && code[at] != 0) at += size_t{code[at]} + 1;
  if (at != code.size() || code.empty()) return GifError::BadCode;
  // The head announces the code size of this palette, so the code must have been made with
  // gif_code_size of the same number of colours; its contents are not decoded here.
  put_image_head(image, out);
  out.insert(out.end(), code.begin(), code.end());
  out.push_back(0);
  return GifError::None;
}

void gif_end(std::vector<uint8_t>& out) {
  out.push_back(kTrailer);
}

}  // namespace qim::formats
