// BMP: the Windows and OS/2 bitmap.
//
//   0    "BM"
//   2    file size            not used
//   10   pixel data offset    from the start of the file
//   14   DIB header size      12 (OS/2 1.x core header: 16-bit sides) or 40, 52, 56, 64, 108, 124
//   18   width, height        32-bit signed; a negative height means rows top-down (else bottom-up)
//   26   planes, bits         bits per pixel: 1, 2, 4, 8 (palette), 16, 24, 32
//   30   compression          0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
//   46   colours used         palette entries (0: 2^bits)
//   54   bit masks            red, green, blue (and alpha) for bit fields: in the header from size 52
//                             (56 with alpha), else the 12 (16) bytes after a 40-byte header
//
// The palette follows the headers: 4 bytes (blue, green, red, 0) an entry, 3 with the core header. Rows
// are padded to 4 bytes. RLE8 and RLE4 code pairs (count, value); a count of 0 escapes: 0 ends a line,
// 1 ends the picture, 2 moves by the two bytes after it, 3..255 that many literal pixels padded to a
// word.
//
// Choices made for pictures as they are found: a pixel index past the palette is black; pixels an RLE
// picture leaves out are palette entry 0; a 32-bit picture without bit fields has alpha when any pixel's
// fourth byte is not 0 (writers put alpha there, and one that does not leaves it 0 everywhere).
#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/formats/readers/image_read.h"
#include "lib/formats/readers/reader_util.h"

namespace qim::readers {

namespace {

using detail::fail;
using detail::le16;
using detail::le32;

constexpr std::size_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;
constexpr uint32_t kInfoHeaderBytes = 40;

enum Compression : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

// One channel of a bit-field pixel: where its bits are and how to widen them to 8.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  uint8_t value(uint32_t pixel) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
  }
};

int32_t signed32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<int32_t>(le32(b, at));
}

}  // namespace

ReadResult read_bmp(std::span<const uint8_t> file, const Limits& limits) {
  if (file.size() < kFileHeaderBytes + 4) return fail(Error::Truncated, "shorter than a BMP header");
  if (file[0] != 'B' || file[1] != 'M') return fail(Error::Corrupt, "not a BMP file");
  const uint32_t data_offset = le32(file, 10);
  const uint32_t header_bytes = le32(file, 14);
  if (header_bytes != kCoreHeaderBytes && header_bytes != 40 && header_bytes != 52 && header_bytes != 56 &&
      header_bytes != 64 && header_bytes != 108 && header_bytes != 124)
    return fail(Error::Unsupported, "a DIB header of " + std::to_string(header_bytes) + " bytes");
  if (file.size() < kFileHeaderBytes + header_bytes)
    return fail(Error::Truncated, "the file ends in its header");
  const bool core = header_bytes == kCoreHeaderBytes;
  int64_t width, height;
  int bits;
  uint32_t compression = kRgb;
  uint32_t colours_used = 0;
  if (core) {
    width = le16(file, 18);
    height = le16(file, 20);
    bits = le16(file, 24);
  } else {
    width = signed32(file, 18);
    height = signed32(file, 22);
    bits = le16(file, 28);
    compression = le32(file, 30);
    colours_used = le32(file, 46);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;  // int64: INT32_MIN negates cleanly
  // OS/2's 64-byte header numbers its compressions otherwise (3 is Huffman, 4 RLE24): only 0..2 mean
  // the same there.
  if (header_bytes == 64 && compression > kRle4)
    return fail(Error::Unsupported, "OS/2 compression " + std::to_string(compression));
  const bool fields = compression == kBitFields || compression == kAlphaBitFields;
  if (compression != kRgb && compression != kRle8 && compression != kRle4 && !fields)
    return fail(Error::Unsupported, "compression " + std::to_string(compression) +
                                        (compression == 4   ? " (JPEG)"
                                         : compression == 5 ? " (PNG)"
                                                            : ""));
  const bool indexed = bits == 1 || bits == 2 || bits == 4 || bits == 8;
  if (!indexed && bits != 16 && bits != 24 && bits != 32)
    return fail(Error::Unsupported, std::to_string(bits) + " bits per pixel");
  if ((compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4) ||
      (fields && bits != 16 && bits != 32))
    return fail(Error::Corrupt, "compression " + std::to_string(compression) + " with " +
                                    std::to_string(bits) + " bits per pixel");

  // Bit masks: in the header from 52 bytes on, else right after a 40-byte one.
  uint32_t masks[4] = {0, 0, 0, 0};
  std::size_t palette_at = kFileHeaderBytes + header_bytes;
  if (fields) {
    const int count = compression == kAlphaBitFields || header_bytes >= 56 ? 4 : 3;
    std::size_t at = kFileHeaderBytes + kInfoHeaderBytes;
    if (header_bytes == kInfoHeaderBytes) {
      if (file.size() < at + 4 * count) return fail(Error::Truncated, "the file ends in its bit masks");
      palette_at += 4 * count;
    }
    for (int i = 0; i < count; ++i) masks[i] = le32(file, at + 4 * i);
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bits >= 24) {
    masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF, masks[3] = bits == 32 ? 0xFF000000 : 0;
  }
  // A 32-bit picture without bit fields keeps its fourth bytes for now (see the top of the file).
  const bool maybe_alpha = masks[3] != 0;

  std::array<uint8_t, 256 * 3> palette{};  // RGB
  if (indexed) {
    const std::size_t entry_bytes = core ? 3 : 4;
    std::size_t entries = colours_used != 0 && colours_used < (1u << bits) ? colours_used : (1u << bits);
    // The palette is what lies between the headers and the pixels, never more.
    const std::size_t end =
        std::min<std::size_t>(file.size(), data_offset > palette_at ? data_offset : file.size());
    entries = std::min(entries, end > palette_at ? (end - palette_at) / entry_bytes : 0);
    for (std::size_t i = 0; i < entries; ++i) {
      const uint8_t* e = &file[palette_at + i * entry_bytes];
      palette[i * 3] = e[2], palette[i * 3 + 1] = e[1], palette[i * 3 + 2] = e[0];
    }
  }

  if (ReadResult r = detail::check_size(width, height, maybe_alpha ? 4 : 3, limits.max_decoded_bytes);
      !r.ok())
    return r;
  if (data_offset >= file.size()) return fail(Error::Truncated, "the file ends before its pixels");
  const std::span<const uint8_t> data = file.subspan(data_offset);
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t row_bytes = (w * bits + 31) / 32 * 4;
  if (compression != kRle8 && compression != kRle4) {
    // Every row but the last needs its padding too; checked before anything is allocated.
    const uint64_t needed = uint64_t{row_bytes} * (h - 1) + (w * bits + 7) / 8;
    if (data.size() < needed)
      return fail(Error::Truncated, "the pixels need " + std::to_string(needed) + " bytes, the file holds " +
                                        std::to_string(data.size()));
  }

  ReadResult result;
  Image& image = result.image;
  image.width = static_cast<int>(w);
  image.height = static_cast<int>(h);
  image.has_alpha = maybe_alpha;
  const int channels = image.channels();
  image.pixels.resize(w * h * channels);
  // Row y of the file (in the file's order) is picture row out_row(y).
  auto out_row = [&](std::size_t y) {
    return image.pixels.data() + (top_down ? y : h - 1 - y) * w * channels;
  };
  auto put_index = [&](uint8_t* out, unsigned index) {
    if (index < 256) std::memcpy(out, &palette[index * 3], 3);
    if (channels == 4) out[3] = 255;
  };

  if (compression == kRle8 || compression == kRle4) {
    const bool four = compression == kRle4;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) put_index(out_row(y) + x * channels, 0);
    std::size_t x = 0, y = 0, at = 0;
    auto put = [&](unsigned index) {
      if (x < w && y < h) put_index(out_row(y) + x * channels, index);
      ++x;
    };
    bool ended = false;
    while (!ended && y < h) {
      if (at + 2 > data.size())
        return fail(Error::Truncated, "the RLE data ends in row " + std::to_string(y));
      const unsigned count = data[at], value = data[at + 1];
      at += 2;
      if (count > 0) {
        // A run past the row's end is cut there: a pixel beyond the width is dropped, not wrapped.
        for (unsigned i = 0; i < count && x < w; ++i)
          put(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
        continue;
      }
      switch (value) {
        case 0:
          x = 0, ++y;
          break;
        case 1:
          ended = true;
          break;
        case 2:
          if (at + 2 > data.size()) return fail(Error::Truncated, "the RLE data ends in a move");
          x = std::min(w, x + data[at]);
          y += data[at + 1];
          at += 2;
          break;
        default: {
          const std::size_t bytes = four ? (value + 1) / 2 : value;
          if (at + bytes > data.size())
            return fail(Error::Truncated,
                        "the RLE data ends in " + std::to_string(value) + " literal pixels");
          for (unsigned i = 0; i < value; ++i) {
            const uint8_t b = data[at + (four ? i / 2 : i)];
            put(four ? (i % 2 == 0 ? b >> 4 : b & 15) : b);
          }
          at += (bytes + 1) & ~std::size_t{1};
          break;
        }
      }
    }
    return result;
  }

  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  bool any_alpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    const uint8_t* in = data.data() + y * row_bytes;
    uint8_t* out = out_row(y);
    if (indexed) {
      const unsigned mask = (1u << bits) - 1;
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t bit = x * bits;
        const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
        put_index(out + x * channels, index);
      }
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) {
      const uint8_t* p = in + x * (bits / 8);
      const uint32_t pixel = bits == 16   ? le16(std::span(p, 2), 0)
                             : bits == 24 ? p[0] | p[1] << 8 | p[2] << 16
                                          : le32(std::span(p, 4), 0);
      uint8_t* o = out + x * channels;
      o[0] = red.value(pixel), o[1] = green.value(pixel), o[2] = blue.value(pixel);
      if (channels == 4) {
        o[3] = alpha.value(pixel);
        any_alpha |= o[3] != 0;
      }
    }
  }
  if (maybe_alpha && !fields && !any_alpha) {
    for (std::size_t i = 0; i < w * h; ++i) image.pixels[i * 4 + 3] = 255;
  }
  detail::drop_opaque_alpha(image);
  return result;
}

}  // namespace qim::readers
