/*
 * Reads netpbm pictures into 8-bit RGB and writes the suite's picture as a raw PPM. PnmReader is a
 * cursor over the file's bytes that read_pnm_header uses for the numbers of the header and
 * decode_pnm takes up again where the header stopped. Sizes are checked against the pixel limit,
 * then against the length of the file, and only after that is the picture allocated. Raw samples
 * are taken straight from the bytes, plain ones through the cursor.
 */
#include "lib/formats/netpbm.h"

#include <algorithm>
#include <string>

namespace qim::formats {

std::vector<uint8_t> encode_ppm(const Indexed& picture) {
  static constexpr char kHeader[] = "P6\n640 480\n255\n";
  // The minus one drops the string's closing zero, leaving 15 bytes of header.
  std::vector<uint8_t> out(kHeader, kHeader + sizeof kHeader - 1);
  const std::vector<uint8_t> rgb = to_rgb(picture);
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

namespace {

struct PnmReader {
  std::span<const uint8_t> bytes;
  std::size_t at = 0;

  void skip_space() {
    while (at < bytes.size()) {
      // A comment is skipped up to its newline, which the next round takes as white space.
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r' ||
                 bytes[at] == '\v' || bytes[at] == '\f') {
        ++at;
      } else {
        return;
      }
    }
  }
  // A decimal number after white space; false when there is none or it exceeds `max`.
  bool number(uint32_t& v, uint32_t max) {
    skip_space();
    if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return false;
    uint64_t n = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      n = n * 10 + (bytes[at++] - '0');
      // Tested after each digit, so a long run of digits cannot overflow n: with max 65535, 70000
      // fails at its fifth digit. The digit read last stays consumed, but v is not set.
      if (n > max) return false;
    }
    v = static_cast<uint32_t>(n);
    return true;
  }
  // One plain PBM bit: the digits need no separator.
  bool bit(uint32_t& v) {
    // Takes one digit at a time, so "0110" is four samples where number() would see one.
    skip_space();
    if (at >= bytes.size() || (bytes[at] != '0' && bytes[at] != '1')) return false;
    v = bytes[at++] - '0';
    return true;
  }
};

}  // namespace

Result<PnmHeader> read_pnm_header(std::span<const uint8_t> file) {
  if (file.size() < 2 || file[0] != 'P' || file[1] < '1' || file[1] > '6')
    return Status(Error::OtherFormat, "not a PPM, PGM or PBM file");
  PnmHeader h;
  h.kind = file[1] - '0';
  PnmReader r{file, 2};
  // The order of the tests is the order in the file. A bitmap has no maxval there and keeps the
  // default of 1.
  if (!r.number(h.width, 1u << 30) || !r.number(h.height, 1u << 30) ||
      (!h.bitmap() && !r.number(h.maxval, 65535)))
    return Status(Error::BadHeader, "bad netpbm header");
  if (h.width == 0 || h.height == 0 || h.maxval == 0) return Status(Error::BadHeader, "bad netpbm header");
  // Each side is at most 2^30, so the product fits in 64 bits.
  if (uint64_t{h.width} * h.height > kMaxInputPixels) return too_many_pixels(h.width, h.height);
  // This is the offset just past the last digit: for "P5 2 1 255" and a newline it is 10, the
  // newline itself, which decode_pnm steps over for raw kinds.
  h.samples_at = r.at;
  return h;
}

Result<RgbImage> decode_pnm(std::span<const uint8_t> file) {
  Result<PnmHeader> header = read_pnm_header(file);
  if (!header.ok()) return header.status();
  const PnmHeader& h = header.value();
  const uint32_t width = h.width, height = h.height, maxval = h.maxval;
  const bool bitmap = h.bitmap(), grey = h.grey(), raw = h.raw();
  const int channels = h.channels();
  const bool wide = maxval > 255;
  PnmReader r{file, h.samples_at};
  const Status truncated(Error::Truncated, "truncated picture data");
  if (raw) {
    if (r.at >= file.size()) return truncated;
    ++r.at;  // the single white-space byte before raw data
    // Bitmap rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
    const std::size_t row_bytes = bitmap ? (width + 7) / 8 : std::size_t{width} * channels * (wide ? 2 : 1);
    // Whole rows are counted by division; row_bytes is never 0, since the header refuses a width
    // of 0.
    if ((file.size() - r.at) / row_bytes < height) return truncated;
  } else if (file.size() - std::min(file.size(), r.at) < uint64_t{width} * height * channels) {
    return truncated;  // a plain sample takes one character at least
  }
  RgbImage out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.rgb.assign(std::size_t{width} * height * 3, 0);
  auto scale = [&](uint32_t v) -> uint8_t {
    // Plain samples may be as large as 2^30; without the clamp v * 255 could overflow 32 bits.
    if (v > maxval) v = maxval;
    // Half of maxval is added to round to nearest: 50 of 100 gives (12750 + 50) / 100 = 128.
    return static_cast<uint8_t>(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
  };
  std::size_t o = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v[3] = {0, 0, 0};
      for (int c = 0; c < channels; ++c) {
        if (bitmap && raw) {
          // The position comes from x and y and r.at stays put, which skips the padding at the end
          // of each row. Pixel 10 is in byte 1, shifted by 5.
          v[c] = (file[r.at + y * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
        } else if (bitmap) {
          if (!r.bit(v[c])) return truncated;
        } else if (raw && wide) {
          // The high byte comes first: 0x01 0x2C is 300.
          v[c] = static_cast<uint32_t>(file[r.at] << 8 | file[r.at + 1]);
          r.at += 2;
        } else if (raw) {
          v[c] = file[r.at++];
        } else if (!r.number(v[c], 1u << 30)) {
          return truncated;
        }
      }
      if (bitmap) {
        const uint8_t g = v[0] ? 0 : 255;  // PBM: 1 is black
        out.rgb[o] = out.rgb[o + 1] = out.rgb[o + 2] = g;
      } else if (grey) {
        out.rgb[o] = out.rgb[o + 1] = out.rgb[o + 2] = scale(v[0]);
      } else {
        for (int c = 0; c < 3; ++c) out.rgb[o + c] = scale(v[c]);
      }
      o += 3;
    }
  }
  return out;
}

}  // namespace qim::formats
