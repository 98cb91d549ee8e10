/*
 * Makes a whole test picture from one seeded number stream: the palette first, then the planes in
 * the manner of the chosen kind, then a pass that mends marker words. Flat and dithered pictures
 * are drawn as one colour byte a pixel and packed into planes afterwards, while noise goes
 * straight into the plane words. The order and number of draws are part of the result, so an added
 * or moved draw changes the picture a seed gives.
 */
#include "tests/support/qim_samples.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qim::codec {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRowBytes = kWidth / 8;

// splitmix64: small, fast and fixed, so pictures do not depend on the standard library's engines.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // The bound must be above 0; the result lies in 0..bound-1.
  int below(int bound) { return static_cast<int>(next() % static_cast<uint64_t>(bound)); }

 private:
  uint64_t state_ = 0;
};

// Packs a 640x480 picture of colour numbers 0..15 into the four planes (byte k = row k / 80,
// bit 7 the leftmost of its 8 pixels; word j = bytes 2j low, 2j+1 high).
void pack_pixels(const std::vector<uint8_t>& colours, Picture& picture) {
  for (int y = 0; y < kHeight; ++y) {
    for (int bx = 0; bx < kRowBytes; ++bx) {
      std::array<uint8_t, kPlanes> bytes{};
      for (int bit = 0; bit < 8; ++bit) {
        const uint8_t colour = colours[static_cast<std::size_t>(y * kWidth + bx * 8 + bit)];
        for (std::size_t p = 0; p < kPlanes; ++p)
          bytes[p] |= static_cast<uint8_t>(((colour >> p) & 1u) << (7 - bit));
      }
      // Pixel x = 9 of row 0 has bx = 1 and bit = 1, so k = 1 and its colour bits land in bit 6 of
      // the high byte of word 0.
      const std::size_t k = static_cast<std::size_t>(y * kRowBytes + bx);
      for (std::size_t p = 0; p < kPlanes; ++p) {
        uint16_t& word = picture.planes[p][k / 2];
        word = static_cast<uint16_t>(k % 2 == 0 ? (word & 0xFF00u) | bytes[p]
                                                : (word & 0x00FFu) | (bytes[p] << 8));
      }
    }
  }
}

void make_flat(SplitMix64& rng, Picture& picture) {
  std::vector<uint8_t> colours(static_cast<std::size_t>(kWidth * kHeight),
                               static_cast<uint8_t>(rng.below(16)));
  const int rectangles = 3 + rng.below(6);
  for (int r = 0; r < rectangles; ++r) {
    const int x0 = rng.below(kWidth), y0 = rng.below(kHeight);
    // The added 1 keeps a rectangle at least one pixel wide, and min clips it at the right edge:
    // x0 = 639 gives x1 = 640.
    const int x1 = std::min(kWidth, x0 + 1 + rng.below(kWidth / 2));
    const int y1 = std::min(kHeight, y0 + 1 + rng.below(kHeight / 2));
    const auto colour = static_cast<uint8_t>(rng.below(16));
    for (int y = y0; y < y1; ++y) std::fill(&colours[y * kWidth + x0], &colours[y * kWidth + x1], colour);
  }
  pack_pixels(colours, picture);
}

void make_dithered(SplitMix64& rng, Picture& picture) {
  static constexpr std::array<std::array<int, 4>, 4> kBayer = {
      {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};
  // A diagonal gradient over colours 0..15 in 16 dither levels per colour.
  const int ax = 1 + rng.below(4), ay = rng.below(4), offset = rng.below(256);
  const int span = ax * kWidth + ay * kHeight;
  std::vector<uint8_t> colours(static_cast<std::size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int level = ((ax * x + ay * y) * 240 / span + offset) % 240;  // 0..239 = 15 colours x 16 levels
      // Level 40 is colour 2 with remainder 8: the 8 matrix cells below 8 take colour 3, the
      // others 2. The top level, 239, gives 14 or 15, so no colour passes 15.
      const int colour = level / 16 + (kBayer[y % 4][x % 4] < level % 16 ? 1 : 0);
      colours[static_cast<std::size_t>(y * kWidth + x)] = static_cast<uint8_t>(colour);
    }
  }
  pack_pixels(colours, picture);
}

void make_noise(SplitMix64& rng, Picture& picture) {
  for (Plane& plane : picture.planes) {
    for (std::size_t j = 0; j < kPlaneWords; j += 4) {
      // One draw fills four words, lowest 16 bits first, which needs kPlaneWords to be a multiple
      // of 4.
      const uint64_t bits = rng.next();
      for (std::size_t k = 0; k < 4; ++k) plane[j + k] = static_cast<uint16_t>(bits >> (16 * k));
    }
  }
}

}  // namespace

std::string_view to_string(TestPictureKind kind) {
  switch (kind) {
    case TestPictureKind::kFlat:
      return "flat";
    case TestPictureKind::kDithered:
      return "dithered";
    case TestPictureKind::kNoise:
      return "noise";
  }
  return "unknown";
}

Picture make_test_picture(TestPictureKind kind, uint64_t seed) {
  Picture picture;
  // Three start values per seed keep the kinds apart: seed 5 as noise starts from 17, seed 6 as
  // flat from 18.
  SplitMix64 rng(seed * 3 + static_cast<uint64_t>(kind));
  for (uint8_t& value : picture.palette) value = static_cast<uint8_t>(rng.below(64));
  switch (kind) {
    case TestPictureKind::kFlat:
      make_flat(rng, picture);
      break;
    case TestPictureKind::kDithered:
      make_dithered(rng, picture);
      break;
    case TestPictureKind::kNoise:
      make_noise(rng, picture);
      break;
  }
  for (Plane& plane : picture.planes) {
    // Comes after packing because a marker is a value of a whole 16-bit word, which single pixels
    // do not show.
    for (uint16_t& word : plane) word = mend_marker_word(word);
  }
  return picture;
}

}  // namespace qim::codec
