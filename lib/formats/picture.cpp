/*
 * Converts the 16-colour picture between bit planes, colour numbers and RGB, and finds a colour
 * numbering whose planes hold no marker word. The planes and the colour numbers are two forms of
 * the same pixels, and avoid_marker_words goes through to_picture for every numbering it tests,
 * because markers exist only in the plane form. The conversions index pixels without checking its
 * length, so an Indexed must keep the kPixels entries it is made with.
 */
#include "lib/formats/picture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qim::formats {

Status too_many_pixels(uint64_t width, uint64_t height) {
  return Status(Error::TooManyPixels, "picture too large (" + std::to_string(width) + "x" +
                                          std::to_string(height) + ", over " +
                                          std::to_string(kMaxInputPixels) + " pixels)");
}

Indexed to_indexed(const codec::Picture& picture) {
  Indexed out;
  out.palette = picture.palette;
  std::array<std::array<uint8_t, codec::kPlaneBytes>, codec::kPlanes> bytes;
  for (std::size_t p = 0; p < codec::kPlanes; ++p) codec::plane_to_bytes(picture.planes[p], bytes[p]);
  uint8_t* px = out.pixels.data();
  for (std::size_t k = 0; k < codec::kPlaneBytes; ++k) {
    const unsigned b0 = bytes[0][k], b1 = bytes[1][k], b2 = bytes[2][k], b3 = bytes[3][k];
    // Each plane gives one bit of the number: a pixel set in planes 0 and 2 alone is colour 1 + 4
    // = 5.
    for (int bit = 7; bit >= 0; --bit) {
      *px++ = static_cast<uint8_t>(((b0 >> bit) & 1) | (((b1 >> bit) & 1) << 1) | (((b2 >> bit) & 1) << 2) |
                                   (((b3 >> bit) & 1) << 3));
    }
  }
  return out;
}

codec::Picture to_picture(const Indexed& picture) {
  codec::Picture out;
  out.palette = picture.palette;
  std::array<std::array<uint8_t, codec::kPlaneBytes>, codec::kPlanes> bytes;
  const uint8_t* px = picture.pixels.data();
  for (std::size_t k = 0; k < codec::kPlaneBytes; ++k) {
    unsigned b[4] = {0, 0, 0, 0};
    for (int bit = 7; bit >= 0; --bit) {
      const unsigned c = *px++;
      // Only the low four bits of a colour number reach the planes; to_rgb masks with 15 to the
      // same effect.
      for (int p = 0; p < 4; ++p) b[p] |= ((c >> p) & 1u) << bit;
    }
    for (int p = 0; p < 4; ++p) bytes[p][k] = static_cast<uint8_t>(b[p]);
  }
  for (std::size_t p = 0; p < codec::kPlanes; ++p) codec::plane_from_bytes(bytes[p], out.planes[p]);
  return out;
}

std::array<Rgb, kColours> screen_palette(const codec::Palette& palette) {
  std::array<Rgb, kColours> colour{};
  for (int c = 0; c < kColours; ++c) {
    for (int k = 0; k < 3; ++k) colour[c][k] = dac_to_8bit(palette[3 * c + k] & 0x3F);
  }
  return colour;
}

std::vector<uint8_t> to_rgb(const Indexed& picture) {
  const std::array<Rgb, kColours> colour = screen_palette(picture.palette);
  std::vector<uint8_t> rgb(kPixels * 3);
  for (std::size_t i = 0; i < kPixels; ++i)
    std::memcpy(&rgb[3 * i], colour[picture.pixels[i] & 15].data(), 3);
  return rgb;
}

// Colours are compared after to_dac, so those that differ only in 8 bits count as one. When a 17th
// colour turns up, the pixels before it have already been written to out, while its palette is
// still the old one.
bool indexed_exactly(const RgbImage& image, Indexed& out) {
  if (image.width != kWidth || image.height != kHeight) return false;
  std::array<uint32_t, kColours> seen{};
  int count = 0;
  // A key has 18 bits, so this matches none and the first pixel is always looked up.
  uint32_t last = 0xFFFFFFFF;
  uint8_t last_index = 0;
  for (std::size_t i = 0; i < kPixels; ++i) {
    const uint8_t* p = &image.rgb[3 * i];
    const uint32_t key = static_cast<uint32_t>(to_dac(p[0]) << 12 | to_dac(p[1]) << 6 | to_dac(p[2]));
    // Runs of one colour skip the search, as last_index still holds.
    if (key != last) {
      int c = 0;
      while (c < count && seen[c] != key) ++c;
      if (c == count) {
        if (count == kColours) return false;
        seen[count++] = key;
      }
      last = key;
      last_index = static_cast<uint8_t>(c);
    }
    out.pixels[i] = last_index;
  }
  // Entries beyond the colours found stay black.
  out.palette.fill(0);
  for (int c = 0; c < count; ++c) {
    out.palette[3 * c] = static_cast<uint8_t>(seen[c] >> 12);
    out.palette[3 * c + 1] = static_cast<uint8_t>((seen[c] >> 6) & 0x3F);
    out.palette[3 * c + 2] = static_cast<uint8_t>(seen[c] & 0x3F);
  }
  return true;
}

namespace {

bool has_marker_word(const codec::Picture& planes) {
  for (const codec::Plane& plane : planes.planes) {
    for (uint16_t w : plane) {
      if (codec::is_marker(w)) return true;
    }
  }
  return false;
}

// Here to[c] is the new number of colour c and must be a permutation: if two colours shared a
// number, one would overwrite the other's palette entry.
Indexed renumbered(const Indexed& picture, const std::array<uint8_t, kColours>& to) {
  Indexed out;
  for (int c = 0; c < kColours; ++c) std::copy_n(&picture.palette[3 * c], 3, &out.palette[3 * to[c]]);
  for (std::size_t i = 0; i < kPixels; ++i) out.pixels[i] = to[picture.pixels[i] & 15];
  return out;
}

}  // namespace

bool avoid_marker_words(Indexed& picture) {
  if (!has_marker_word(to_picture(picture))) return true;
  std::array<uint8_t, kColours> to{};
  for (int k = 1; k < kColours; ++k) {
    // Flipping bit p of every number inverts the whole of plane p: k = 5 inverts planes 0 and 2.
    // The loop starts at 1 because 0 is the numbering already tested.
    for (int c = 0; c < kColours; ++c) to[c] = static_cast<uint8_t>(c ^ k);
    Indexed candidate = renumbered(picture, to);
    if (!has_marker_word(to_picture(candidate))) {
      picture = std::move(candidate);
      return true;
    }
  }
  // The fixed seed makes the same picture come out the same on every run. It runs on from one
  // attempt to the next; if it were set again inside the loop, every attempt would test the same
  // permutation.
  uint32_t seed = 1;
  for (int attempt = 0; attempt < 256; ++attempt) {
    for (int c = 0; c < kColours; ++c) to[c] = static_cast<uint8_t>(c);
    // A Fisher-Yates shuffle, from the top down. The high half of seed is used because the low
    // bits of such a generator repeat after short periods; the first step gives 16838 % 16 = 6, so
    // entries 15 and 6 change places.
    for (int c = kColours - 1; c > 0; --c) {
      seed = seed * 1103515245u + 12345u;
      std::swap(to[c], to[(seed >> 16) % static_cast<uint32_t>(c + 1)]);
    }
    Indexed candidate = renumbered(picture, to);
    if (!has_marker_word(to_picture(candidate))) {
      // The caller's picture is replaced only by a candidate that passed, so it stays whole when
      // all attempts fail.
      picture = std::move(candidate);
      return true;
    }
  }
  return false;
}

}  // namespace qim::formats
