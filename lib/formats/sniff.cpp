/*
 * Recognises files by their leading bytes and works out from the header how many bytes such a file
 * can take. Two routes lead through the code: a caller that knows nothing goes through sniff to
 * largest_picture, while one that already expects a Format uses has_signature, header_refusal and
 * largest_input. The first route hands PNG, netpbm and PCX over to the second, so their size rules
 * exist once. No state is kept between calls. The integer readers do no bounds checks, so the
 * length of the head has to be tested before header fields are read.
 */
#include "lib/formats/sniff.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "lib/formats/netpbm.h"
#include "lib/formats/picture.h"
#include "lib/pcx/pcx_decode.h"

namespace qim::formats {

namespace {

uint32_t be32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// Returns 32 bits so that le32 can shift the upper half by 16 in unsigned arithmetic.
uint32_t le16(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}
uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
uint32_t be16(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} << 8 | b[at + 1];
}

// A head too short to hold the magic at `at` gives false, never a read past the end. The magic's
// characters are cast because char may be signed: '\x89' would then be -119 and never equal the
// byte 137.
bool starts_with(std::span<const uint8_t> head, std::string_view magic, std::size_t at = 0) {
  return head.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), head.begin() + static_cast<long>(at),
                    [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

bool is_pnm_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The header's picture, its bytes (beyond the head) bounded by the pixels that could ever be decoded.
std::size_t capped(uint64_t bytes) {
  // The minimum is taken in 64 bits before narrowing, so a huge figure cannot be cut to a small
  // one where size_t has 32 bits.
  return static_cast<std::size_t>(std::min<uint64_t>(bytes, kMaxInputBytes));
}

// A BMP's pixel data, at its longest: rows padded to 4 bytes, or run-length pairs of one pixel each
// with an end of line a row and an end of picture.
std::size_t largest_bmp(std::span<const uint8_t> head) {
  // sniff vouches for 18 bytes only, but the bit count of the longer headers ends at offset 30.
  if (head.size() < 30) return kHeaderBytes;
  // The 12-byte header has 16-bit sides at 18 and 20 and its bit count at 24; the others have
  // 32-bit signed sides at 18 and 22 and the count at 28. A negative height marks rows stored top
  // down, hence the absolute value, taken in 64 bits because the lowest int32_t has no positive
  // counterpart.
  const bool core = le32(head, 14) == 12;
  const uint64_t width =
      core ? le16(head, 18) : static_cast<uint64_t>(std::abs(int64_t{int32_t(le32(head, 18))}));
  const uint64_t height =
      core ? le16(head, 20) : static_cast<uint64_t>(std::abs(int64_t{int32_t(le32(head, 22))}));
  const uint64_t bits = le16(head, core ? 24 : 28);
  const uint64_t stride = (width * bits + 31) / 32 * 4;
  // Which bound wins depends on the depth. Five pixels at 24 bits make a stride of 16 against 2 *
  // 5 + 2 = 12 run-length bytes; at 8 bits the stride is 8 and the 12 count.
  return capped(uint64_t{le32(head, 10)} + height * std::max(stride, 2 * width + 2) + 2);
}

// A JPEG's frame header (SOFn), when the head reaches it: its samples bound the scans.
std::size_t largest_jpeg(std::span<const uint8_t> head) {
  // Starts behind the two-byte start-of-image marker.
  std::size_t at = 2;
  while (at + 4 <= head.size() && head[at] == 0xFF) {
    const uint8_t marker = head[at + 1];
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    // C4, C8 and CC lie in the same range but are not frame headers: Huffman tables, a reserved
    // code and arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 10 > head.size()) break;
      const uint64_t height = be16(head, at + 5), width = be16(head, at + 7), components = head[at + 9];
      if (height == 0) break;
      // For 640 x 480 with 3 components this is 16,777,216 + 8 * 921,600 = 24,150,016 bytes.
      return capped(kOtherChunkBytes + 8 * width * height * components);
    }
    // A segment's length counts its own two bytes but not the marker, so a segment at 2 of length
    // 16 leads to 20. Even a length of 0 moves on by 2, so the loop ends.
    at += 2 + be16(head, at + 2);
  }
  return kMaxInputBytes;
}

}  // namespace

Kind sniff(std::span<const uint8_t> head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return Kind::Png;
  if (starts_with(head, "\xff\xd8\xff")) return Kind::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return Kind::Gif;
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return Kind::Webp;
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes: converted from a plain literal, "MM\0\x2a" would end at
  // its first zero and match anything that starts with "MM".
  if (starts_with(head, "II\x2a\0"sv) || starts_with(head, "MM\0\x2a"sv) || starts_with(head, "II\x2b\0"sv) ||
      starts_with(head, "MM\0\x2b"sv))
    return Kind::Tiff;
  // Two letters are weak evidence, so the header size behind the 14-byte file header must be a
  // known one too; reading it takes 18 bytes.
  if (starts_with(head, "BM") && head.size() >= 18) {
    const uint32_t header = le32(head, 14);
    if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
        header == 124)
      return Kind::Bmp;
  }
  // PCX has no magic word: four header bytes of a few values each (version 1 was never written).
  if (head.size() >= 4 && head[0] == 0x0A && head[1] <= 5 && head[1] != 1 && head[2] == 1 &&
      (head[3] == 1 || head[3] == 2 || head[3] == 4 || head[3] == 8))
    return Kind::Pcx;
  if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && is_pnm_space(head[2]))
    return Kind::Pnm;
  return Kind::Unknown;
}

// The text is a string literal, so the pointer stays valid and is not to be freed.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Png:
      return "PNG";
    case Kind::Pnm:
      return "PNM";
    case Kind::Pcx:
      return "PCX";
    case Kind::Jpeg:
      return "JPEG";
    case Kind::Gif:
      return "GIF";
    case Kind::Bmp:
      return "BMP";
    case Kind::Tiff:
      return "TIFF";
    case Kind::Webp:
      return "WebP";
    case Kind::Unknown:
      break;
  }
  return "unknown";
}

std::size_t largest_picture(std::span<const uint8_t> head) {
  switch (sniff(head)) {
    case Kind::Png:
      return largest_input(Format::Png, head);
    case Kind::Pnm:
      return largest_input(Format::Pnm, head);
    case Kind::Pcx:
      return largest_input(Format::Pcx, head);
    case Kind::Webp:
      // The RIFF size leaves out the tag and the size field itself, 8 bytes: a stored 1000 means a
      // file of 1008. The sum is made in 64 bits, where the largest stored size cannot wrap.
      return head.size() < 8 ? kHeaderBytes : capped(uint64_t{le32(head, 4)} + 8);
    case Kind::Bmp:
      return largest_bmp(head);
    case Kind::Jpeg:
      return largest_jpeg(head);
    case Kind::Gif:
    case Kind::Tiff:
      return kMaxInputBytes;
    case Kind::Unknown:
      break;
  }
  return kHeaderBytes;
}

// Not the same test as sniff: 'P7' fails here, while PCX passes with any version up to 5 and
// encoding 0 or 1. PCX needs all 128 header bytes, because header_refusal and largest_input then
// read its fields without a length test of their own.
bool has_signature(Format format, std::span<const uint8_t> head) {
  switch (format) {
    case Format::Qim:
      return true;
    case Format::Png:
      return head.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, head.begin());
    case Format::Pnm:
      return head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
    case Format::Pcx:
      return head.size() >= 128 && head[0] == 0x0A && head[1] <= 5 && head[2] <= 1;
  }
  return false;
}

const char* format_name(Format format) {
  switch (format) {
    case Format::Qim:
      return "QIM";
    case Format::Png:
      return "PNG";
    case Format::Pnm:
      return "PPM, PGM or PBM";
    case Format::Pcx:
      return "PCX";
  }
  return "";
}

// An ok() does not mean that the header is good: a head without the signature, or a PNG head under
// 33 bytes, gets it too.
Status header_refusal(Format format, std::span<const uint8_t> head) {
  if (!has_signature(format, head)) return {};
  switch (format) {
    case Format::Png:
      // The IHDR is the first chunk: width, height, bit depth, colour type.
      if (head.size() >= 33 && uint64_t{be32(head, 16)} * be32(head, 20) > kMaxInputPixels)
        return too_many_pixels(be32(head, 16), be32(head, 20));
      return {};
    case Format::Pnm: {
      Result<PnmHeader> header = read_pnm_header(head);
      // Other header errors pass as ok() here; largest_input meets them again and allows
      // kOtherChunkBytes.
      if (header.status().error() == Error::TooManyPixels) return header.status();
      return {};
    }
    case Format::Pcx: {
      // The window's corners, included: a side of up to 65536 pixels.
      const uint64_t width = (le16(head, 8) - le16(head, 4) + 1) & 0xFFFFu;
      const uint64_t height = (le16(head, 10) - le16(head, 6) + 1) & 0xFFFFu;
      if (width * height > kMaxInputPixels) return too_many_pixels(width, height);
      return {};
    }
    case Format::Qim:
      break;
  }
  return {};
}

std::size_t largest_input(Format format, std::span<const uint8_t> head) {
  if (format == Format::Qim) return kMaxQimFile;
  // Has to come before header_refusal, which answers ok() for a foreign head and would let it
  // through to the field reads below.
  if (!has_signature(format, head)) return kHeaderBytes;
  if (!header_refusal(format, head).ok()) return 0;
  switch (format) {
    case Format::Png: {
      if (head.size() < 33) return kHeaderBytes;
      const uint64_t width = be32(head, 16), height = be32(head, 20), depth = head[24];
      const uint64_t channels = head[25] == 2 ? 3 : head[25] == 4 ? 2 : head[25] == 6 ? 4 : 1;
      // Each row is rounded up to whole bytes and led by its filter byte. Ten RGB pixels at 8 bits
      // make (240 + 7) / 8 + 1 = 31 bytes, so 4 rows make 124.
      const uint64_t rows = height * ((width * channels * depth + 7) / 8 + 1);
      // Stored deflate blocks: 5 bytes a block of at most 65535.
      return capped(rows + rows / 65535 * 5 + kOtherChunkBytes);
    }
    case Format::Pnm: {
      const Result<PnmHeader> header = read_pnm_header(head);
      if (!header.ok()) return capped(kOtherChunkBytes);  // the decoder says what is wrong with the header
      const PnmHeader& h = header.value();
      const uint64_t samples = uint64_t{h.width} * h.height * static_cast<uint64_t>(h.channels());
      // Raw bitmaps pack 8 pixels a byte and pad each row, so a width of 10 takes 2 bytes; other
      // raw samples take 2 bytes once maxval passes 255.
      const uint64_t data = !h.raw()     ? samples * 12
                            : h.bitmap() ? uint64_t{(h.width + 7) / 8} * h.height
                                         : samples * (h.maxval > 255 ? 2 : 1);
      return capped(h.samples_at + data + kOtherChunkBytes);
    }
    case Format::Pcx: {
      const uint64_t rows = uint64_t{le16(head, 10)} - le16(head, 6) + 1;
      // Bytes per line and plane (offset 66) times planes (offset 65) times rows. For 320 bytes, 1
      // plane and 200 rows that is 64,000, and the result is 128 + 128,000 + 769 = 128,897.
      const uint64_t lines = uint64_t{le16(head, 66)} * head[65] * (rows & 0xFFFF);
      return capped(128 + 2 * lines + 769);
    }
    case Format::Qim:
      break;
  }
  return kMaxQimFile;
}

std::string other_kind(std::span<const uint8_t> file) {
  const std::size_t palette = std::min(file.size(), codec::kPaletteBytes);
  // Comes before the signatures because a palette may begin 0A 05 01, which has_signature would
  // take for PCX. An empty file also returns here, as all_of holds for no bytes.
  if (std::all_of(file.begin(), file.begin() + static_cast<long>(palette), [](uint8_t b) { return b < 64; }))
    return {};
  const auto starts = [&file](std::string_view magic) {
    return file.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), file.begin(),
                      [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
  };
  const char* kind = nullptr;
  const char* command = nullptr;
  if (starts("\x89PNG\r\n\x1a\n")) {
    kind = "a PNG picture", command = "frompng";
  } else if (starts("GIF87a") || starts("GIF89a")) {
    kind = "a GIF picture";
  } else if (has_signature(Format::Pcx, file)) {
    kind = "a PCX picture", command = "frompcx";
  } else if (starts("BM")) {
    kind = "a BMP picture";
  } else if (has_signature(Format::Pnm, file)) {
    kind = "a netpbm picture", command = "fromppm";
  } else {
    return {};
  }
  // A kind without a command, GIF or BMP, gets the list of readable formats instead.
  return std::string("is ") + kind + ", not QIM" +
         (command != nullptr ? std::string(": use qim ") + command
                             : std::string(" (qim reads PNG, PPM and PCX)"));
}

}  // namespace qim::formats
