// Reads text back from the mode-12h screen: each 8x16 cell of the 80x30 grid is matched against the
// glyphs of the machine's font, so a test can assert on what a program printed without a hook in the
// printing path.
//
// A cell reads as a character when its pixels are one colour on colour 0 and the pixels in that colour
// form a glyph of the font. Where several codes share a bitmap, printable ASCII wins (a blank cell reads
// as ' '). Anything else reads as kUnreadable: a cell with two colours, a picture, a stray pixel.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "pc/hw/font.h"
#include "pc/hw/vga.h"

namespace qim::test {

inline constexpr char kUnreadable = '\x7F';

struct ScreenCell {
  char code{' '};
  int colour{0};  // the glyph's colour; 0 for a blank cell
};

// Colour number of a pixel of the planes (0-15).
inline int pixel_colour(const pc::Vga& vga, int x, int y) {
  const size_t at = static_cast<size_t>(y) * 80 + static_cast<size_t>(x >> 3);
  const int bit = 7 - (x & 7);
  int c = 0;
  for (int p = 0; p < 4; ++p) c |= ((vga.plane(p)[at] >> bit) & 1) << p;
  return c;
}

inline ScreenCell screen_cell(const pc::Vga& vga, int row, int column) {
  static const std::map<pc::Font::Glyph, char> by_bitmap = [] {
    std::map<pc::Font::Glyph, char> m;
    const pc::Font& font = pc::Font::cp437();
    for (int c = 0x20; c < 0x7F; ++c) m.emplace(font.glyph(static_cast<uint8_t>(c)), static_cast<char>(c));
    for (int c = 0; c < 256; ++c) m.emplace(font.glyph(static_cast<uint8_t>(c)), static_cast<char>(c));
    return m;
  }();
  pc::Font::Glyph bitmap{};
  int colour = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int c = pixel_colour(vga, (column - 1) * 8 + x, (row - 1) * 16 + y);
      if (c == 0) continue;
      if (colour != 0 && c != colour) return {kUnreadable, 0};
      colour = c;
      bitmap[static_cast<size_t>(y)] = static_cast<uint8_t>(bitmap[static_cast<size_t>(y)] | (0x80 >> x));
    }
  }
  const auto it = by_bitmap.find(bitmap);
  if (it == by_bitmap.end()) return {kUnreadable, colour};
  return {it->second, colour};
}

// The 80 characters of a row (1-based), with the blanks at its end removed.
inline std::string screen_row(const pc::Vga& vga, int row) {
  std::string s;
  for (int column = 1; column <= 80; ++column) s.push_back(screen_cell(vga, row, column).code);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace qim::test
