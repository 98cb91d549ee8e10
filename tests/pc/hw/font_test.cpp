#include "pc/hw/font.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qim::pc {
namespace {

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void put_utf8(std::vector<uint8_t>& v, char32_t c) {
  if (c < 0x80) {
    v.push_back(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    v.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
    v.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else {
    v.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
    v.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    v.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

// A PSF2 font whose glyph i has every row equal to i + 1, with a Unicode table: per glyph the characters
// it stands for, and after them a sequence (which must be ignored).
struct Psf2Glyph {
  std::vector<char32_t> chars;
  std::vector<char32_t> sequence;
};
std::vector<uint8_t> psf2(const std::vector<Psf2Glyph>& glyphs, uint32_t width = 8, uint32_t height = 16) {
  std::vector<uint8_t> v = {0x72, 0xB5, 0x4A, 0x86};
  put32(v, 0);   // version
  put32(v, 32);  // header size
  put32(v, 1);   // flags: Unicode table
  put32(v, static_cast<uint32_t>(glyphs.size()));
  put32(v, height * ((width + 7) / 8));
  put32(v, height);
  put32(v, width);
  for (size_t i = 0; i < glyphs.size(); ++i)
    v.insert(v.end(), height * ((width + 7) / 8), static_cast<uint8_t>(i + 1));
  for (const Psf2Glyph& g : glyphs) {
    for (char32_t c : g.chars) put_utf8(v, c);
    if (!g.sequence.empty()) {
      v.push_back(0xFE);
      for (char32_t c : g.sequence) put_utf8(v, c);
    }
    v.push_back(0xFF);
  }
  return v;
}

// A PSF1 font of 256 glyphs without a table; glyph i has every row equal to i.
std::vector<uint8_t> psf1_plain(uint8_t height = 16) {
  std::vector<uint8_t> v = {0x36, 0x04, 0x00, height};
  for (int i = 0; i < 256; ++i) v.insert(v.end(), height, static_cast<uint8_t>(i));
  return v;
}

Font::Glyph rows_of(uint8_t v) {
  Font::Glyph g;
  g.fill(v);
  return g;
}

TEST(FontTest, UnicodeTableDecidesTheCp437Order) {
  const FontLoad f = Font::parse_psf(psf2({
      {{0x2588}, {}},             // full block, CP437 219
      {{'A', 0x0391}, {}},        // A, and Greek capital alpha, which CP437 lacks
      {{0x00AB}, {'B', 0x0301}},  // left angle quotes, 174; a sequence with B
      {{0x2550}, {}},             // double horizontal line, 205
  }));
  ASSERT_TRUE(f.font) << f.error;
  EXPECT_EQ(f.font->glyph(219), rows_of(1));
  EXPECT_EQ(f.font->glyph('A'), rows_of(2));
  EXPECT_EQ(f.font->glyph(174), rows_of(3));
  EXPECT_EQ(f.font->glyph(205), rows_of(4));
  EXPECT_EQ(f.font->glyph('B'), rows_of(0)) << "a character inside a sequence is not the glyph's own";
  EXPECT_EQ(f.font->glyph(175), rows_of(0)) << "a code the font lacks is blank";
  EXPECT_EQ(f.font->glyph(0), rows_of(1)) << "code 0 takes glyph 0";
}

TEST(FontTest, FontWithoutTableIsTakenInItsOwnOrder) {
  const FontLoad f = Font::parse_psf(psf1_plain());
  ASSERT_TRUE(f.font) << f.error;
  for (int c : {0, 65, 174, 205, 255})
    EXPECT_EQ(f.font->glyph(static_cast<uint8_t>(c)), rows_of(static_cast<uint8_t>(c)));
}

TEST(FontTest, BadFontsAreRefusedWithAReason) {
  std::vector<uint8_t> cut = psf1_plain();
  cut.resize(1000);
  std::vector<uint8_t> cut2 = psf2({{{'A'}, {}}});
  cut2.resize(40);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "not a PSF font"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not a PSF font"},
      {"PSF1 of 8x14", psf1_plain(14), "8x14"},
      {"PSF1 cut short", cut, "cut short"},
      {"PSF2 of 9x16", psf2({{{'A'}, {}}}, 9, 16), "9x16"},
      {"PSF2 cut short", cut2, "cut short"},
  };
  for (const auto& c : cases) {
    const FontLoad f = Font::parse_psf(c.bytes);
    EXPECT_FALSE(f.font) << c.what;
    EXPECT_NE(f.error.find(c.reason), std::string::npos) << c.what << ": " << f.error;
  }
}

TEST(FontTest, FilesLoadPlainAndMissingOnesSayWhich) {
  // A directory of the test's own: runs of the suite side by side (release and ASan) never share a file.
  const test_support::TempDir dir("qim-font");
  const std::string path = (dir.path() / "plain.psf").string();
  const std::vector<uint8_t> bytes = psf1_plain();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const FontLoad plain = Font::load(path);
  ASSERT_TRUE(plain.font) << plain.error;
  EXPECT_EQ(plain.font->glyph(66), rows_of(66));

  const std::string missing = (dir.path() / "no_such_font.psf.gz").string();
  const FontLoad none = Font::load(missing);
  EXPECT_FALSE(none.font);
  EXPECT_NE(none.error.find(missing), std::string::npos) << none.error;
  const FontLoad overridden = Font::find(missing.c_str());
  EXPECT_FALSE(overridden.font) << "a font named by QIM_FONT is not replaced by another one";
  EXPECT_NE(overridden.error.find("QIM_FONT"), std::string::npos) << overridden.error;
}

// Rows of a glyph that have pixels, with the first and last of them.
std::vector<uint8_t> inked_rows(const Font::Glyph& g) {
  std::vector<uint8_t> rows;
  for (uint8_t r : g) {
    if (r != 0) rows.push_back(r);
  }
  return rows;
}

TEST(FontTest, SystemFontIsInCodePage437Order) {
  const FontLoad& f = Font::shared();
  ASSERT_TRUE(f.font) << f.error;
  const Font& font = *f.font;
  EXPECT_EQ(font.glyph(219), rows_of(0xFF)) << "219 is the full block";
  EXPECT_EQ(font.glyph(' '), rows_of(0)) << "the space is blank";
  EXPECT_EQ(inked_rows(font.glyph(205)), (std::vector<uint8_t>{0xFF, 0xFF}))
      << "205 is the double horizontal line";
  EXPECT_EQ(inked_rows(font.glyph(196)), (std::vector<uint8_t>{0xFF})) << "196 is the single horizontal line";
  // The angle quotes point with their middle row: 174 to the left, 175 to the right.
  const std::vector<uint8_t> left = inked_rows(font.glyph(174));
  const std::vector<uint8_t> right = inked_rows(font.glyph(175));
  ASSERT_GE(left.size(), 3u);
  ASSERT_GE(right.size(), 3u);
  EXPECT_LT(std::countl_zero(left[left.size() / 2]), std::countl_zero(left.front()));
  EXPECT_LT(std::countr_zero(right[right.size() / 2]), std::countr_zero(right.front()));
  EXPECT_EQ(&Font::cp437(), &*f.font) << "one font for the whole process";
}

}  // namespace
}  // namespace qim::pc
