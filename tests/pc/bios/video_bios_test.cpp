/*
 * Drives the video BIOS through INT 10h on an emulated machine and checks what each call leaves
 * behind in video memory, in the adapter's registers, in the BIOS data area and in the text sent
 * to the host. The base fixture owns the machine, adapter, BIOS and text sink; its helpers turn
 * registers into one interrupt, and a row and column into a byte in RAM. A derived fixture
 * switches to mode 12h first and reads planes instead of cells. State carries over between the
 * calls of a test, so their order matters: a later step starts from the cursor, cells and
 * registers that the earlier ones left.
 */
#include "pc/bios/video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pc/bios/data.h"
#include "pc/hw/font.h"

namespace qim::pc {
namespace {

// ES for the palette blocks passed in RAM. Segment 2000h is linear 20000h, well below the video
// memory that starts at A0000h.
constexpr uint16_t kBufferSegment = 0x2000;

// Appends whatever the machine hands its host, in order, so a test can compare the entire output
// at its end.
struct TextSink : MachineHost {
  void on_text(std::string_view t) override { text += t; }
  std::string text;
};

// A machine with the adapter and its BIOS, booted into text mode as after the power-on self test.
class VideoBiosTest : public ::testing::Test {
 protected:
  // Attached in the body, once the members exist, so the sink holds only text sent from here on.
  VideoBiosTest() { m.set_host(&sink); }

  // The same structure goes into the interrupt and comes back, so the caller reads a function's
  // results from the returned registers.
  Regs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0) {
    Regs r;
    r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx, r.es = es;
    m.int86(0x10, r);
    return r;
  }
  void cursor_to(int row, int col) { int10(0x0200, 0, 0, static_cast<uint16_t>((row << 8) | col)); }
  // The cast to uint8_t keeps a char above 7Fh from being sign-extended into AH, where it would
  // change the function number.
  void teletype(std::string_view s, uint8_t colour = 0x07) {
    for (char c : s) int10(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)), colour);
  }
  // Returns a reference, so ch and at can fill a cell behind the BIOS's back as well as check it.
  uint8_t& ram(uint32_t linear) { return m.ram()[linear]; }
  // A cell is two bytes, the character first. Row 1, column 1 is cell 81, so its character is at
  // offset 162 and its attribute at 163.
  uint8_t& ch(int row, int col) { return ram(Vga::kTextBufferLinear + (row * 80 + col) * 2); }
  uint8_t& at(int row, int col) { return ram(Vga::kTextBufferLinear + (row * 80 + col) * 2 + 1); }
  uint8_t bda8(uint16_t off) { return ram((bda::kSegment << 4) + off); }
  std::pair<int, int> cursor() {
    const Regs r = int10(0x0300);
    return {r.dh(), r.dl()};
  }
  // DAC components have six bits, 0 to 63; they are widened to eight before packing, so the result
  // compares directly with a rendered pixel.
  uint32_t pixel_of(Rgb c) { return rgba_pixel(dac_to_8bit(c.r), dac_to_8bit(c.g), dac_to_8bit(c.b)); }

  // The order of declaration is the order of construction: vga needs m, and bios needs both.
  Machine m;
  Vga vga{m};
  VideoBios bios{m, vga};
  TextSink sink;
};

TEST_F(VideoBiosTest, ModeSet12hLeavesTheStateCallersRelyOn) {
  int10(0x0012);
  // Leave everything a program can change in a different state.
  std::mt19937 rng(1);
  for (int p = 0; p < 4; ++p) {
    for (uint8_t& b : vga.writable_plane(p)) b = static_cast<uint8_t>(rng());
  }
  // Pairs of graphics controller index and value. The index must go to port 3CEh before the value
  // goes to 3CFh. Among them, 18h in register 3 selects XOR, and 0Ah in register 5 selects write
  // mode 2 with read mode 1.
  const uint8_t gc_mess[][2] = {{0, 5}, {1, 0xF}, {3, 0x18}, {4, 3}, {5, 0x0A}, {8, 0x0F}};
  for (const auto& g : gc_mess) m.out8(0x3CE, g[0]), m.out8(0x3CF, g[1]);
  // Sequencer index 2 is the map mask. A value of 1 opens only plane 0, so clearing through the
  // processor path would miss the other planes unless the mask were opened first.
  m.out8(0x3C4, 2), m.out8(0x3C5, 1);
  // BX is the register, DH red, CH green and CL blue.
  int10(0x1010, 7, 0x0203, 0x0100);   // DAC 7 = (1, 2, 3)
  int10(0x1000, 0x0905);              // colour 5 -> DAC 9
  int10(0x1001, 0x0300);              // overscan -> DAC 3
  int10(0x1010, 16, 0x0505, 0x0500);  // DAC 16 = (5, 5, 5)

  // The mode is already 12h; setting it again must still reset everything, not return early.
  int10(0x0012);
  for (int p = 0; p < 4; ++p) {
    EXPECT_TRUE(std::ranges::all_of(vga.plane(p), [](uint8_t b) { return b == 0; })) << "plane " << p;
  }
  // 0Bh selects bits 0 and 1, the write mode, and bit 3, the read mode.
  EXPECT_EQ(vga.graphics(Vga::kGcMode) & 0x0B, 0) << "write mode 0, read mode 0";
  EXPECT_EQ(vga.graphics(Vga::kGcEnableSetReset), 0);
  EXPECT_EQ(vga.graphics(Vga::kGcDataRotate), 0) << "replace, no rotation";
  EXPECT_EQ(vga.graphics(Vga::kGcBitMask), 0xFF);
  EXPECT_EQ(vga.sequencer(Vga::kSeqMapMask) & 0x0F, 0x0F) << "all planes enabled for writing";
  // The literal pins colour 7 independently of kDefaultColours, which the loop below takes as its
  // reference.
  EXPECT_EQ(vga.dac(7), (Rgb{42, 42, 42}));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(vga.dac(i), kDefaultColours[i]) << "DAC " << i;
    EXPECT_EQ(vga.attribute_palette(i), i) << "attribute " << i;
  }
  // Overscan holds a DAC number, not a colour. Register 16 lies past the sixteen defaults and was
  // set to (5, 5, 5) above, so it has to be blackened separately.
  EXPECT_EQ(vga.overscan(), 16);
  EXPECT_EQ(vga.dac(16), Rgb{}) << "the overscan register points at a black DAC register";
  EXPECT_EQ(vga.mode(), VideoMode::Graphics640x480);
  EXPECT_EQ(bda8(bda::kVideoMode), 0x12);
  EXPECT_EQ(bda8(bda::kVideoColumns), 80);
  // This byte holds the number of the last row: 480 lines / 16 = 30 rows, stored as 29.
  EXPECT_EQ(bda8(bda::kVideoRows), 29);
  EXPECT_EQ(bda8(bda::kCharHeight), 16);
  EXPECT_EQ(bda8(bda::kCrtcBase) | (bda8(bda::kCrtcBase + 1) << 8), 0x3D4);

  // Colour 5, written through the processor path as the mode set left it, shows DAC register 5.
  int10(0x1010, 5, 0x3311, 0x2200);
  // 80h is the leftmost pixel of the byte. With all planes open it becomes colour 15; map mask 0Ah
  // then lets the second write clear planes 1 and 3, and 15 - 2 - 8 = 5.
  m.write8(0xA000, 0, 0x80);  // pixel 0 in all four planes ...
  m.out8(0x3C4, 2), m.out8(0x3C5, 0x0A);
  m.write8(0xA000, 0, 0x00);  // ... then out of planes 1 and 3: colour 5
  std::vector<uint32_t> f(vga.frame_pixels());
  vga.render(f);
  // Three different components, so a swap of red, green and blue would show.
  EXPECT_EQ(f[0], pixel_of(Rgb{0x22, 0x33, 0x11}));
  EXPECT_EQ(f[1], pixel_of(Rgb{})) << "the rest is colour 0";

  vga.writable_plane(3)[100] = 0x77;
  int10(0x0092);
  EXPECT_EQ(vga.plane(3)[100], 0x77) << "bit 7 of AL keeps video memory";
}

TEST_F(VideoBiosTest, TextModeSetClearsTheCellsAndHomesTheCursor) {
  // Spoils all 25 * 80 cells once, ahead of the loop, so the pass for mode 03h has real clearing
  // to do.
  for (int c = 0; c < 2000; ++c) ch(c / 80, c % 80) = 'x', at(c / 80, c % 80) = 0x4F;
  cursor_to(5, 5);
  for (uint16_t ax : {0x0003, 0x0007}) {
    int10(ax);
    EXPECT_EQ(vga.mode(), VideoMode::Text80x25);
    // Character and attribute joined as a word: a space, 20h, below attribute 07h. ASSERT stops at
    // the first bad cell instead of reporting up to 2000.
    for (int c = 0; c < 2000; ++c) ASSERT_EQ(ch(c / 80, c % 80) | (at(c / 80, c % 80) << 8), 0x0720) << c;
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
    EXPECT_EQ(vga.cursor().location, 0);
    const Regs r = int10(0x0F00);
    EXPECT_EQ(r.al(), 0x03) << "mode 07h is taken as 03h";
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(bda8(bda::kVideoRows), 24);
  }
}

TEST_F(VideoBiosTest, TeletypeInTextModeWritesCellsWrapsAndScrolls) {
  // An attribute other than the default 07h, so that keeping it can be told from writing it anew.
  at(1, 1) = 0x1F;
  teletype("AB\r\nCD");
  EXPECT_EQ(ch(0, 0), 'A');
  EXPECT_EQ(ch(0, 1), 'B');
  EXPECT_EQ(ch(1, 0), 'C');
  EXPECT_EQ(ch(1, 1), 'D');
  EXPECT_EQ(at(1, 1), 0x1F) << "teletype keeps the cell's attribute";
  EXPECT_EQ(cursor(), std::make_pair(1, 2));
  teletype("\b\a");
  EXPECT_EQ(cursor(), std::make_pair(1, 1)) << "backspace moves back, the bell does nothing";
  EXPECT_EQ(vga.cursor().location, 81) << "the CRTC cursor follows";

  cursor_to(3, 79);
  teletype("E");
  EXPECT_EQ(ch(3, 79), 'E');
  EXPECT_EQ(cursor(), std::make_pair(4, 0)) << "wraps at the right edge";

  cursor_to(24, 0);
  // Z moves the cursor to column 1 and the line feed leaves the column alone. The scroll lifts
  // every row by one: Z goes from row 24 to 23, C from 1 to 0, and E from 3 to 2.
  teletype("Z\n");
  EXPECT_EQ(cursor(), std::make_pair(24, 1)) << "line feed on the last row scrolls instead of moving";
  EXPECT_EQ(ch(23, 0), 'Z');
  EXPECT_EQ(ch(0, 0), 'C') << "row 1 moved to row 0";
  EXPECT_EQ(ch(2, 79), 'E');
  EXPECT_EQ(ch(24, 0), ' ');
  EXPECT_EQ(at(24, 0), 0x07);

  cursor_to(24, 79);
  teletype("W");
  EXPECT_EQ(ch(23, 79), 'W') << "the last cell of the screen wraps and scrolls";
  EXPECT_EQ(cursor(), std::make_pair(24, 0));
  // Wrapping adds no line break of its own: E and W appear with nothing after them but the next
  // byte sent.
  EXPECT_EQ(sink.text, "AB\r\nCD\b\aEZ\nW") << "every teletype byte reaches the host";
}

TEST_F(VideoBiosTest, WriteCharacterRepeatsFromTheCursorWithOrWithoutAttribute) {
  cursor_to(2, 78);
  // BL is the attribute and CX the count: the three copies land in (2, 78), (2, 79) and (3, 0).
  int10(0x0900 | 'x', 0x004E, 3);
  EXPECT_EQ(ch(2, 78), 'x');
  EXPECT_EQ(ch(3, 0), 'x') << "the copies run on into the next row";
  EXPECT_EQ(at(3, 0), 0x4E);
  EXPECT_EQ(ch(3, 1), ' ');
  EXPECT_EQ(cursor(), std::make_pair(2, 78)) << "the cursor stays";
  // The cursor has not moved, so the two copies replace the first two x's; the 11h in BL must not
  // reach the cells.
  int10(0x0A00 | 'y', 0x0011, 2);
  EXPECT_EQ(ch(2, 79), 'y');
  EXPECT_EQ(at(2, 79), 0x4E) << "0Ah keeps the attribute";
  const Regs r = int10(0x0800);
  EXPECT_EQ(r.al(), 'y');
  EXPECT_EQ(r.ah(), 0x4E);
  cursor_to(24, 79);
  // Only one cell is left from the cursor to the end of the screen, so one of the 500 copies
  // counts.
  int10(0x0900 | 'z', 0x0007, 500);
  EXPECT_EQ(ch(24, 79), 'z');
  EXPECT_EQ(sink.text, "xxxyyz") << "copies past the end of the screen are neither written nor sent";
}

class VideoBiosGraphicsTest : public VideoBiosTest {
 protected:
  // The sink is emptied after the mode set, so a test sees only the output of its own calls.
  VideoBiosGraphicsTest() {
    int10(0x0012);
    sink.text.clear();
  }
  // Byte `column` of pixel line `line` in plane p.
  uint8_t byte(int p, int line, int column) { return vga.plane(p)[line * 80 + column]; }
};

TEST_F(VideoBiosGraphicsTest, CharactersPutTheFontsBitsInThePlanesOfTheirColour) {
  const Font::Glyph& glyph = Font::cp437().glyph('A');
  for (int p = 0; p < 4; ++p) {
    for (int line = 32; line < 48; ++line) vga.writable_plane(p)[line * 80 + 3] = 0xFF;
  }
  m.out8(0x3C4, 2), m.out8(0x3C5, 1);  // a program's map mask does not limit the BIOS
  cursor_to(2, 3);
  // Colour 12 is 1100b: planes 2 and 3 take the glyph, while planes 0 and 1, filled with ones
  // above, must be cleared.
  int10(0x0900 | 'A', 0x000C, 1);
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(byte(0, 32 + line, 3), 0) << "background pixels take colour 0";
    EXPECT_EQ(byte(1, 32 + line, 3), 0);
    EXPECT_EQ(byte(2, 32 + line, 3), glyph[line]) << "line " << line;
    EXPECT_EQ(byte(3, 32 + line, 3), glyph[line]);
  }
  // Bit 7 of BL asks for XOR. Colour 9 is 1001b, so plane 0 goes from empty to the glyph, plane 3
  // from the glyph to empty, and planes 1 and 2 stay.
  int10(0x0A00 | 'A', 0x0089, 1);  // XOR colour 9 into the same glyph: 12 ^ 9 = 5
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(byte(0, 32 + line, 3), glyph[line]);
    EXPECT_EQ(byte(1, 32 + line, 3), 0);
    EXPECT_EQ(byte(2, 32 + line, 3), glyph[line]);
    EXPECT_EQ(byte(3, 32 + line, 3), 0);
  }
  EXPECT_EQ(vga.sequencer(Vga::kSeqMapMask), 1) << "the program's registers are left as they were";
  EXPECT_TRUE(sink.text.empty()) << "graphics characters are not text output";
}

TEST_F(VideoBiosGraphicsTest, TeletypeDrawsInColourBlAndScrollsAtRow30) {
  const Font::Glyph& glyph = Font::cp437().glyph('Q');
  cursor_to(29, 0);
  teletype("Q", 0x0F);
  EXPECT_EQ(cursor(), std::make_pair(29, 1));
  // Colour 15 puts the same bits in every plane, so one glyph line per plane is enough.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(byte(p, 29 * 16 + 5, 0), glyph[5]);
  teletype("\n", 0x0F);
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(byte(1, 28 * 16 + line, 0), glyph[line]) << "the text moved up one row of 16 lines";
    EXPECT_EQ(byte(1, 29 * 16 + line, 0), 0) << "the new last row is colour 0";
  }
}

TEST_F(VideoBiosTest, ScrollMovesOnlyTheWindowAndBlanksWithBh) {
  struct Case {
    const char* what;
    // AH chooses the direction, 06h up and 07h down; AL is the number of rows.
    uint8_t ah, al;
    const char* rows_5_to_9;  // letters in the window afterwards, '.' = blank
  };
  const Case cases[] = {
      {"up 2", 0x06, 2, "hij.."},
      {"down 1", 0x07, 1, ".fghi"},
      {"0 clears", 0x06, 0, "....."},
      {"more than the height clears", 0x07, 9, "....."},
  };
  for (const Case& c : cases) {
    for (int row = 0; row < 25; ++row) {
      // Each row has its own letter, so a cell tells which row it came from: rows 5 to 9 hold f to
      // j, and up 2 leaves h, i, j and two blanks.
      for (int col = 0; col < 80; ++col) ch(row, col) = static_cast<uint8_t>('a' + row), at(row, col) = 0x07;
    }
    // CX is the top left corner and DX the bottom right, both inclusive: column 20 belongs to the
    // window and 21 does not. BH = 1Fh is the attribute of the blank cells.
    int10(static_cast<uint16_t>((c.ah << 8) | c.al), 0x1F00, 0x050A, 0x0914);  // rows 5-9, columns 10-20
    for (int i = 0; i < 5; ++i) {
      const bool blank = c.rows_5_to_9[i] == '.';
      const int row = 5 + i;
      EXPECT_EQ(ch(row, 10), blank ? ' ' : c.rows_5_to_9[i]) << c.what << ", row " << row;
      EXPECT_EQ(ch(row, 20), ch(row, 10)) << c.what << ", row " << row;
      EXPECT_EQ(at(row, 15), blank ? 0x1F : 0x07) << c.what << ", row " << row;
      EXPECT_EQ(ch(row, 9), 'a' + row) << c.what << ": left of the window";
      EXPECT_EQ(ch(row, 21), 'a' + row) << c.what << ": right of the window";
    }
    EXPECT_EQ(ch(4, 15), 'e') << c.what;
    EXPECT_EQ(ch(10, 15), 'k') << c.what;
  }
}

TEST_F(VideoBiosGraphicsTest, ScrollMovesPlaneLinesOfTheWindow) {
  for (int p = 0; p < 4; ++p) {
    for (int line = 0; line < 480; ++line) {
      for (int col = 0; col < 80; ++col) vga.writable_plane(p)[line * 80 + col] = static_cast<uint8_t>(line);
    }
  }
  int10(0x0601, 0x0500, 0x0102, 0x0304);  // up 1 in rows 1-3, columns 2-4, blank in colour 5
  for (int p = 0; p < 4; ++p) {
    for (int line = 16; line < 64; ++line) {
      const uint8_t want = line < 48 ? static_cast<uint8_t>(line + 16) : ((5 >> p) & 1 ? 0xFF : 0x00);
      ASSERT_EQ(byte(p, line, 2), want) << "plane " << p << " line " << line;
      ASSERT_EQ(byte(p, line, 4), want) << "plane " << p << " line " << line;
      ASSERT_EQ(byte(p, line, 1), line) << "left of the window";
      ASSERT_EQ(byte(p, line, 5), line) << "right of the window";
    }
    EXPECT_EQ(byte(p, 15, 3), 15);
    EXPECT_EQ(byte(p, 64, 3), 64);
  }
}

TEST_F(VideoBiosTest, DacBlocksRoundTripThroughBuffersInRam) {
  std::vector<uint8_t> palette(48);
  for (int i = 0; i < 48; ++i) palette[i] = static_cast<uint8_t>(i + 10);
  // Byte 4 is the green of register 1. The DAC keeps six bits, and 99h & 3Fh is 19h, or 25.
  palette[4] = 0x99;
  m.write_block(kBufferSegment, 0x0010, palette);
  int10(0x1012, 0, 16, 0x0010, kBufferSegment);
  EXPECT_EQ(vga.dac(1), (Rgb{13, 25, 15})) << "99h reads back as 25";
  std::vector<uint8_t> back(48);
  int10(0x1017, 0, 16, 0x0100, kBufferSegment);
  m.read_block(kBufferSegment, 0x0100, back);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(back[i], palette[i] & 0x3F) << "byte " << i;

  // Register 7 began at byte 21 of the palette, which held 21 + 10 = 31. The target has not been
  // written before, so a second register would show at offset 0203h.
  int10(0x1017, 7, 1, 0x0200, kBufferSegment);
  EXPECT_EQ(m.read8(kBufferSegment, 0x0200), 31) << "a block from register 7";
  EXPECT_EQ(m.read8(kBufferSegment, 0x0203), 0) << "of one register only";

  int10(0x1010, 200, 0x1122, 0x3F00);
  const Regs r = int10(0x1015, 200);
  EXPECT_EQ(r.dh(), 0x3F);
  EXPECT_EQ(r.ch(), 0x11);
  EXPECT_EQ(r.cl(), 0x22);
}

TEST_F(VideoBiosTest, PaletteRegistersRoundTripSinglyAndAsSeventeenBytes) {
  std::vector<uint8_t> regs(17);
  // Sixteen palette registers followed by overscan, running from 30h down to 20h, so each byte is
  // distinct.
  for (int i = 0; i < 17; ++i) regs[i] = static_cast<uint8_t>(0x30 - i);
  m.write_block(kBufferSegment, 0, regs);
  int10(0x1002, 0, 0, 0, kBufferSegment);
  EXPECT_EQ(vga.attribute_palette(0), 0x30);
  EXPECT_EQ(vga.overscan(), 0x20);
  int10(0x1009, 0, 0, 0x0040, kBufferSegment);
  std::vector<uint8_t> back(17);
  m.read_block(kBufferSegment, 0x0040, back);
  EXPECT_EQ(back, regs);

  int10(0x1000, 0x3A0C);
  EXPECT_EQ(int10(0x1007, 0x000C).bh(), 0x3A);
  // 44h needs more than six bits, so this also shows that overscan is not cut down to a DAC
  // component's range.
  int10(0x1001, 0x4400);
  EXPECT_EQ(int10(0x1008).bh(), 0x44);
}

TEST_F(VideoBiosTest, SumToGreyWeighsRedGreenBlue30_59_11AndRounds) {
  struct Case {
    Rgb in;
    uint8_t grey;
  };
  // The third decimal case, (42, 21, 0), is 0.30 * 42 + 0.59 * 21 = 24.99 and gives 25, where
  // truncation would give 24.
  const Case cases[] = {
      {{63, 0, 0}, 19},                       // 18.9
      {{0, 63, 0}, 37},                       // 37.17
      {{0, 0, 63}, 7},                        // 6.93
      {{63, 63, 63}, 63}, {{42, 21, 0}, 25},  // 24.99
      {{1, 1, 1}, 1},     {{0, 0, 4}, 0},     // 0.44
      {{0, 0, 5}, 1},                         // 0.55
  };
  // The eight cases fill registers 20 to 27; register 28 is the first one past the count.
  for (size_t i = 0; i < std::size(cases); ++i) vga.set_dac(static_cast<int>(20 + i), cases[i].in);
  vga.set_dac(28, Rgb{63, 0, 0});
  int10(0x101B, 20, static_cast<uint16_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint8_t g = cases[i].grey;
    EXPECT_EQ(vga.dac(static_cast<int>(20 + i)), (Rgb{g, g, g})) << "case " << i;
  }
  EXPECT_EQ(vga.dac(28), (Rgb{63, 0, 0})) << "registers past the count stay";
}

TEST_F(VideoBiosTest, SixtyFourBlockWritesOfSixteenRegistersTakeHalfASecond) {
  std::vector<uint8_t> palette(48, 0x20);
  m.write_block(kBufferSegment, 0, palette);
  const uint64_t start = m.clock().now_ns();
  // 64 * 16 = 1024 register loads in half a second of the machine's clock, about 0.49 ms each.
  for (int step = 0; step < 64; ++step) int10(0x1012, 0, 16, 0, kBufferSegment);
  const double seconds = static_cast<double>(m.clock().now_ns() - start) / 1e9;
  EXPECT_NEAR(seconds, 0.5, 0.005);
  const uint64_t before_read = m.clock().now_ns();
  // The limit is the cost of a single register load, although sixteen registers are read.
  int10(0x1017, 0, 16, 0x100, kBufferSegment);
  EXPECT_LT(m.clock().now_ns() - before_read, m.clock().costs().dac_register_ns)
      << "reading costs no DAC time";
}

TEST_F(VideoBiosTest, CursorShapeAndPositionReachTheCrtc) {
  int10(0x0100, 0, 0x0E0F);
  EXPECT_EQ(vga.cursor().start_line, 14);
  EXPECT_EQ(vga.cursor().end_line, 15);
  EXPECT_TRUE(vga.cursor().enabled);
  cursor_to(10, 20);
  EXPECT_EQ(vga.cursor().location, 10 * 80 + 20);
  const Regs r = int10(0x0300);
  EXPECT_EQ(r.dx, 0x0A14);
  EXPECT_EQ(r.cx, 0x0E0F);
  // CX = 2000h puts 20h in CH, the start line, which sets its bit 5.
  int10(0x0100, 0, 0x2000);
  EXPECT_FALSE(vga.cursor().enabled) << "bit 5 of the start line hides the cursor";
  // BH is the page. Each of the two pages keeps its own position: 0303h is stored for page 1 while
  // the adapter stays at cell 820.
  int10(0x0200, 0x0100, 0, 0x0303);  // page 1 is not shown: the CRTC keeps page 0's cursor
  EXPECT_EQ(vga.cursor().location, 10 * 80 + 20);
  EXPECT_EQ(int10(0x0300, 0x0100).dx, 0x0303);
}

TEST_F(VideoBiosTest, UnusedFunctionsReturnWithoutEffect) {
  ch(0, 0) = 'k';
  // 0500h | 3 asks for page 3, hence the check of the active page at the end. BX and CX carry
  // arbitrary values so that a stray result would show.
  for (uint16_t ax : {0x5500, 0x10FF, 0x0013, 0x0500 | 3, 0x1130}) {
    const Regs r = int10(ax, 0x1234, 0x5678, 0x9ABC);
    EXPECT_EQ(r.bx, 0x1234) << std::hex << ax;
    EXPECT_EQ(r.cx, 0x5678) << std::hex << ax;
  }
  EXPECT_EQ(vga.mode(), VideoMode::Text80x25) << "an unknown mode number sets nothing";
  EXPECT_EQ(ch(0, 0), 'k');
  EXPECT_EQ(int10(0x0F00).bh(), 0) << "page 0 stays the active page";
}

}  // namespace
}  // namespace qim::pc
