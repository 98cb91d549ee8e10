// The renderer: video memory -> colour numbers -> attribute palette -> DAC -> RGBA.
//
// Mode 12h goes eight pixels at a time. A 256-entry table spreads the eight bits of a plane byte to the
// eight nibbles of a word (the leftmost pixel in the lowest nibble); the four planes' words, shifted by
// their plane number and ORed, are the eight colour numbers, two to a byte. Each of those bytes then
// picks a pair of ready RGBA pixels from a 256-entry table built from the 16 colours at the start of the
// render, so the inner loop has no per-pixel work at all. The bytes of colour numbers are kept, and a
// colour-only render is just the second half: one table look-up and one 8-byte store per two pixels.
//
// Text mode draws the 80x25 cells from B800:0000 with the 8x16 font into the same colour-number form:
// foreground = attribute bits 0-3, background = bits 4-7 (bits 4-6 when blinking is enabled; blinking
// characters are shown steadily), and the cursor as solid foreground lines from its start to its end line.
#include <cstring>
#include <stdexcept>
#include <string>

#include "pc/font.h"
#include "pc/vga.h"

namespace qim::pc {

namespace {

// Bit 7-k of a byte (pixel k from the left) to bit 4k of a word.
constexpr std::array<uint32_t, 256> kSpread = [] {
  std::array<uint32_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<uint32_t>((b >> (7 - k)) & 1) << (4 * k);
    t[b] = v;
  }
  return t;
}();

// Stores the eight colour numbers of `c` as four bytes, pixel 0 in the low nibble of the first byte.
inline void store_indices(uint8_t* dst, uint32_t c) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, &c, 4);
  } else {
    for (int j = 0; j < 4; ++j) dst[j] = static_cast<uint8_t>(c >> (8 * j));
  }
}

void check_frame(std::span<uint32_t> frame, size_t pixels) {
  if (frame.size() != pixels) {
    throw std::invalid_argument("VGA frame of " + std::to_string(frame.size()) + " pixels, the mode needs " +
                                std::to_string(pixels));
  }
}

}  // namespace

void Vga::build_colour_table() {
  const uint8_t plane_enable = attr_[kAttrPlaneEnable] & 0x0F;
  const uint8_t mode_control = attr_[kAttrModeControl];
  const uint8_t colour_select = attr_[kAttrColourSelect];
  for (int i = 0; i < kPaletteRegisters; ++i) {
    uint8_t index = attr_[kAttrOverscan];
    if (palette_source_) {
      index = static_cast<uint8_t>((attr_[i & plane_enable] & 0x3F) | ((colour_select & 0x0C) << 4));
      if (mode_control & kModeP54Select)
        index = static_cast<uint8_t>((index & 0xCF) | ((colour_select & 3) << 4));
    }
    const Rgb c = dac_[index & pixel_mask_];
    colour_rgba_[i] = rgba_pixel(dac_to_8bit(c.r), dac_to_8bit(c.g), dac_to_8bit(c.b));
  }
  for (int b = 0; b < 256; ++b) pair_rgba_[b] = {colour_rgba_[b & 0x0F], colour_rgba_[b >> 4]};
}

void Vga::render(std::span<uint32_t> frame) {
  check_frame(frame, frame_pixels());
  indices_.resize(frame_pixels() / 2);
  build_colour_table();
  if (mode_ == VideoMode::Graphics640x480) {
    render_planes(frame);
  } else {
    render_text(frame);
  }
  indices_valid_ = true;
  indices_mode_ = mode_;
}

void Vga::render_colours(std::span<uint32_t> frame) {
  if (!indices_valid_ || indices_mode_ != mode_) return render(frame);
  check_frame(frame, frame_pixels());
  build_colour_table();
  map_indices(frame);
}

void Vga::render_planes(std::span<uint32_t> frame) {
  const uint8_t* p0 = plane_data(0);
  const uint8_t* p1 = plane_data(1);
  const uint8_t* p2 = plane_data(2);
  const uint8_t* p3 = plane_data(3);
  uint8_t* idx = indices_.data();
  uint32_t* out = frame.data();
  const auto* pairs = pair_rgba_.data();
  constexpr size_t kBytes = static_cast<size_t>(kBytesPerRow) * kGraphicsHeight;
  for (size_t off = 0; off < kBytes; ++off) {
    const uint32_t c =
        kSpread[p0[off]] | (kSpread[p1[off]] << 1) | (kSpread[p2[off]] << 2) | (kSpread[p3[off]] << 3);
    store_indices(idx + 4 * off, c);
    uint32_t* px = out + 8 * off;
    std::memcpy(px + 0, pairs[c & 0xFF].data(), 8);
    std::memcpy(px + 2, pairs[(c >> 8) & 0xFF].data(), 8);
    std::memcpy(px + 4, pairs[(c >> 16) & 0xFF].data(), 8);
    std::memcpy(px + 6, pairs[c >> 24].data(), 8);
  }
}

void Vga::map_indices(std::span<uint32_t> frame) const {
  const uint8_t* idx = indices_.data();
  uint32_t* out = frame.data();
  const auto* pairs = pair_rgba_.data();
  const size_t n = indices_.size();
  for (size_t i = 0; i < n; i += 4) {
    std::memcpy(out + 2 * i + 0, pairs[idx[i + 0]].data(), 8);
    std::memcpy(out + 2 * i + 2, pairs[idx[i + 1]].data(), 8);
    std::memcpy(out + 2 * i + 4, pairs[idx[i + 2]].data(), 8);
    std::memcpy(out + 2 * i + 6, pairs[idx[i + 3]].data(), 8);
  }
}

void Vga::render_text(std::span<uint32_t> frame) {
  const Font& font = Font::cp437();
  const uint8_t* cells = m_.ram() + kTextBufferLinear;
  const Cursor cur = cursor();
  const bool blink = (attr_[kAttrModeControl] & kModeBlink) != 0;
  const bool show_cursor = cur.enabled && cur.start_line <= cur.end_line;
  uint8_t* idx = indices_.data();
  for (int row = 0; row < kTextRows; ++row) {
    for (int line = 0; line < kCellHeight; ++line) {
      uint8_t* dst = idx + (static_cast<size_t>(row) * kCellHeight + line) * (kTextWidth / 2);
      for (int col = 0; col < kTextColumns; ++col) {
        const int cell = row * kTextColumns + col;
        const uint8_t ch = cells[2 * cell];
        const uint8_t at = cells[2 * cell + 1];
        uint8_t bits = font.glyph(ch)[line];
        if (show_cursor && cell == cur.location && line >= cur.start_line && line <= cur.end_line)
          bits = 0xFF;
        const uint32_t fg = (at & 0x0Fu) * 0x11111111u;
        const uint32_t bg = ((at >> 4) & (blink ? 0x07u : 0x0Fu)) * 0x11111111u;
        const uint32_t set = kSpread[bits] * 0x0Fu;
        store_indices(dst + 4 * col, (fg & set) | (bg & ~set));
      }
    }
  }
  map_indices(frame);
}

}  // namespace qim::pc
