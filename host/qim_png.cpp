/*
 * Converts between the host's pictures and PNG bytes in memory. Palettes cross between 6-bit DAC
 * values and 8-bit PLTE values; the encoders turn a failed status into an empty vector, while
 * decoding hands the status on.
 */
#include "host/qim_png.h"

#include "hostio/png.h"

namespace qim::host {

std::vector<uint8_t> encode_png(const Indexed& picture) {
  std::array<hostio::Rgb, kColours> plte{};
  for (int c = 0; c < kColours; ++c) {
    for (int i = 0; i < 3; ++i) plte[c][i] = dac_to_8bit(picture.palette[3 * c + i] & 0x3F);
  }
  std::vector<uint8_t> numbers(picture.pixels.size());
  // Only the low four bits count, so 17 becomes 1 and no number points past the 16 palette
  // entries.
  for (std::size_t p = 0; p < numbers.size(); ++p) numbers[p] = picture.pixels[p] & 15;
  // zlib spends most of a conversion's time: its fast setting takes well under half the time of the
  // usual level for files a few per cent larger.
  std::vector<uint8_t> out;
  if (!hostio::encode_png_palette(kWidth, kHeight, plte, numbers, hostio::PngEffort::fast, out).ok())
    return {};
  return out;
}

std::vector<uint8_t> encode_png_rgb(const RgbImage& image) {
  std::vector<uint8_t> out;
  if (!hostio::encode_png_rgb(image.width, image.height, image.rgb, hostio::PngEffort::fast, out).ok())
    return {};
  return out;
}

hostio::Status decode_png(std::span<const uint8_t> file, DecodedPng& out) {
  hostio::PngReader png;
  if (hostio::Status s = png.open(file); !s.ok()) return s;
  out.is_indexed = png.has_palette() && !png.has_transparency() && png.width() == kWidth &&
                   png.height() == kHeight && png.palette_entries() <= kColours;
  if (out.is_indexed) {
    std::vector<hostio::Rgb> plte;
    if (hostio::Status s = png.read_palette(plte, out.indexed.pixels); !s.ok()) return s;
    // A shorter PLTE leaves the remaining entries black: with 4 colours, bytes 12 to 47 stay 0.
    out.indexed.palette.fill(0);
    for (std::size_t c = 0; c < plte.size(); ++c) {
      for (int i = 0; i < 3; ++i) out.indexed.palette[3 * c + i] = to_dac(plte[c][i]);
    }
    return {};
  }
  // Checked before any pixels are read, and widened first: 65536 x 65536 would wrap to 0 in 32
  // bits and pass.
  if (uint64_t(png.width()) * uint64_t(png.height()) > kMaxInputPixels)
    return hostio::Status::error(hostio::StatusCode::too_large, too_many_pixels(png.width(), png.height()));
  out.image.width = png.width();
  out.image.height = png.height();
  return png.read_rgb({0, 0, 0}, out.image.rgb);
}

}  // namespace qim::host
