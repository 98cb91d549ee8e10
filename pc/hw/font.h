// The 8x16 character font of code page 437, for text mode and for the BIOS's characters in mode 12h.
//
// The bitmaps are not part of the source: they are read at run time from a Linux console font (PSF1 or
// PSF2, gzip-compressed or plain), by default the 8x16 font of Debian's console-data package. The
// environment variable QIM_FONT names another file; when it is set, only that file is tried.
//
// Glyphs are put in code page 437 order: when the font has a Unicode table, code c takes the glyph that
// the table lists for the Unicode character of CP437 code c (code 0, which stands for none, takes glyph
// 0), and a code that the table does not list stays blank; a font without a table is taken to be in
// CP437 order already.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qim::pc {

struct FontLoad;

class Font {
 public:
  static constexpr int kGlyphs = 256;
  static constexpr int kWidth = 8;
  static constexpr int kHeight = 16;
  using Glyph = std::array<uint8_t, kHeight>;  // row 0 first; bit 7 is the leftmost pixel

  const Glyph& glyph(uint8_t code) const { return glyphs_[code]; }

  // A PSF1 or PSF2 font, uncompressed, with glyphs of 8x16 pixels.
  static FontLoad parse_psf(std::span<const uint8_t> bytes);
  // A font file, gzip-compressed or plain.
  static FontLoad load(const std::filesystem::path& path);
  // The font for this process: `override_path` (the value of QIM_FONT) when given, else the first file
  // of the search list that loads.
  static FontLoad find(const char* override_path);
  static std::span<const char* const> search_list();

  // Loaded once per process, from QIM_FONT or the search list; the same result for every caller.
  static const FontLoad& shared();
  // The shared font, or a MachineFault that says why there is none.
  static const Font& cp437();

 private:
  std::array<Glyph, kGlyphs> glyphs_{};
};

// A font, or why there is none.
struct FontLoad {
  std::optional<Font> font;  // set on success
  std::string error;         // empty on success
};

// The Unicode character of each code of code page 437 (0 for code 0).
extern const std::array<char32_t, 256> kCp437ToUnicode;

}  // namespace qim::pc
