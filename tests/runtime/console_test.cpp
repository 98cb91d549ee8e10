/*
 * Runs short test bodies as programs on an emulated PC and checks what a console leaves behind:
 * pixels, text cells, VGA registers, DOS calls and exit codes. The fixture registers one program,
 * CONTEST; run() stores a lambda and has DOS execute that program, whose main builds a Console and
 * hands it to the lambda. The machine outlives the program, so a test can read the screen after
 * run() returns, or run several programs in turn on the same machine and directory. Keys come from
 * a script that is fed in one at a time while a program polls the keyboard. Expected values are
 * mostly literal rows, colours and error numbers, so a change of layout or numbering in the
 * console shows up here.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "front/key_script.h"
#include "pc/bios/bios.h"
#include "pc/bios/data.h"
#include "pc/bios/video.h"
#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/programs.h"
#include "pc/hw/keyboard.h"
#include "pc/hw/keys.h"
#include "pc/hw/vga.h"
#include "tests/runtime/screen_text.h"
#include "tests/support/temp_dir.h"

namespace qim::runtime {

using namespace qim::pc;
namespace {

using test::pixel_colour;
using test::screen_row;

// A host directory that lives as long as the test.
struct TempDir {
  // Must stay declared before path, which is initialised from it; members are built in the order
  // of their declaration.
  test_support::TempDir scratch{"qim-console"};
  std::filesystem::path path = scratch.path();
  // The name may lead into a subdirectory, as in PICS/SKY.QIM, but that directory must already
  // exist, because an ofstream creates none.
  void file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

// Types one key of the script each time a program polls the keyboard in vain, as the headless front end
// does. A program that goes on waiting when the script is used up is stopped.
class ScriptedKeys : public MachineHost {
 public:
  explicit ScriptedKeys(Keyboard& keyboard) : keyboard_(keyboard) {}
  void add(std::string_view script) {
    const front::KeyScript parsed = front::parse_key_script(script);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    for (const front::ScriptItem& item : parsed.items) {
      // Script items of another kind than a key are passed over without an error.
      if (const KeyItem* key = std::get_if<KeyItem>(&item)) keys_.push_back(*key);
    }
  }
  // Feeds the script only on a keyboard poll, and one key per poll, so each key arrives after the
  // program has dealt with what it had and found nothing more. Other kinds of waiting get false
  // and use up no key.
  bool on_idle(Idle why) override {
    if (why != Idle::KeyPoll) return false;
    if (keys_.empty()) {
      // The count is never reset, so the 1000 vain polls are an allowance for the whole test, not
      // for one program. The 1001st throws, which turns an endless wait into a failure instead of
      // a hanging suite.
      if (++polls_after_script_ > 1000) throw MachineStop(1, "the program waits for a key beyond the script");
      return true;
    }
    keyboard_.type(keys_.front());
    keys_.pop_front();
    return true;
  }
  // Lets a test prove that an input ended before the script did.
  size_t left() const { return keys_.size(); }

 private:
  Keyboard& keyboard_;
  std::deque<KeyItem> keys_;
  int polls_after_script_{0};
};

std::string without_trailing_blanks(std::string s) {
  // For a string of blanks only, or an empty one, the search gives npos; adding 1 wraps it to 0,
  // so everything is erased. The same idiom trims the row in text_row().
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

constexpr uint16_t kImageParas = Console::kDataBytes / 16 + 0x40;  // console data, then the stack

// The machine a program of the suite runs on, minus the timer: a test program whose main runs the
// test's body with a console of its own.
class ConsoleTest : public ::testing::Test {
 protected:
  // The factory makes a new Body for each execution, so one test can call run() many times. The
  // members used here are already built, since the constructor's body runs after their
  // initialisers.
  ConsoleTest() {
    m.set_host(&keys);
    programs.add("CONTEST", kImageParas, [this] { return std::make_unique<Body>(*this); });
  }

  // Runs `body` as a program; the exit code.
  int run(std::function<void(Console&)> body, std::string_view arguments = {}) {
    // The body has to be in place before exec, because Body::main calls it through the fixture. It
    // may capture the test's locals by reference, as exec comes back with the exit code only once
    // the program has ended.
    body_ = std::move(body);
    return dos.exec("CONTEST", arguments);
  }
  // Runs `body` in mode 12h, the screen cleared.
  int run_graphics(std::function<void(Console&)> body) {
    // Capturing the parameter by reference is enough, for the wrapper runs within this call. Since
    // it sets the mode and clears the screen, a test that wants to keep the picture of an earlier
    // program must use run() instead.
    return run([&](Console& c) {
      c.screen(ScreenMode::Graphics);
      c.cls();
      body(c);
    });
  }

  std::string text_row(int row) const {
    // A row is 80 cells of two bytes, the character first and its attribute second, hence 160
    // bytes a row and only the even offsets below. Rows count from 1, as in the console.
    const uint8_t* cells = const_cast<Machine&>(m).ram() + Vga::kTextBufferLinear + (row - 1) * 160;
    std::string s;
    for (int i = 0; i < 80; ++i) s.push_back(static_cast<char>(cells[2 * i]));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  uint8_t text_attribute(int row, int column) {
    // The final 1 steps from the character to its attribute: row 25, column 1 is at offset 24 *
    // 160 + 0 + 1 = 3841.
    return m.ram()[Vga::kTextBufferLinear + (row - 1) * 160 + (column - 1) * 2 + 1];
  }

  // The order matters: the devices, the BIOS and DOS take references to members declared above
  // them, so each must be built after what it refers to and is destroyed before it.
  Machine m;
  Vga vga{m};
  VideoBios video{m, vga};
  Bios bios{m};
  Keyboard keyboard{m};
  ScriptedKeys keys{keyboard};
  TempDir dir;
  DosDrive drive{dir.path};
  ProgramRegistry programs;
  Dos dos{m, drive, programs};

 private:
  // The bridge from DOS to the test. Being nested, it may reach the fixture's private body_, and
  // its console lives exactly as long as main, so nothing kept in a console carries over from one
  // run() to the next.
  struct Body : HostProgram {
    explicit Body(ConsoleTest& t) : test(t) {}
    void main(Process& process) override {
      Console console(process, 0);
      test.body_(console);
    }
    ConsoleTest& test;
  };
  std::function<void(Console&)> body_;
};

// ---- text -----------------------------------------------------------------------------------------

TEST_F(ConsoleTest, ModeSetsGiveTheirGridColourAndDefaultPalette) {
  run([&](Console& c) {
    EXPECT_EQ(c.mode(), ScreenMode::Text) << "a program starts in the mode the BIOS shows";
    // DAC components have six bits, 0 to 63, so the 42 expected for register 7 is two thirds of
    // full brightness, the usual light grey.
    c.screen(ScreenMode::Graphics);
    EXPECT_EQ(vga.mode(), VideoMode::Graphics640x480);
    EXPECT_EQ(c.rows(), 30);
    EXPECT_EQ(c.text_color(), 15);
    EXPECT_EQ(vga.dac(7), (Rgb{42, 42, 42}));
    EXPECT_EQ(vga.attribute_palette(5), 5);
    c.screen(ScreenMode::Text);
    EXPECT_EQ(vga.mode(), VideoMode::Text80x25);
    EXPECT_EQ(c.rows(), 25);
  });
}

TEST_F(ConsoleTest, GraphicsTextIsTheTextColourOverColourZero) {
  run_graphics([&](Console& c) {
    // Text cells are 8 by 16 pixels, so row 3, column 5 starts at (32, 32) and the two letters
    // cover x 32 to 47 and y 32 to 47. Filling the screen with 9 first shows whether the text
    // paints its background with 0 and whether it spills over, at x 31 and 48.
    c.box_filled(0, 0, 639, 479, 9);  // a picture under the text
    c.color(12);
    c.locate(3, 5);
    // The second argument false leaves out the line break, so the cursor stays behind the text, at
    // column 5 + 2 = 7.
    c.print("Hi", false);
    EXPECT_EQ(c.cursor_row(), 3);
    EXPECT_EQ(c.cursor_column(), 7);
  });
  EXPECT_EQ(test::screen_cell(vga, 3, 5).code, 'H');
  EXPECT_EQ(test::screen_cell(vga, 3, 5).colour, 12);
  EXPECT_EQ(test::screen_cell(vga, 3, 6).code, 'i');
  for (int y = 32; y < 48; ++y) {
    for (int x = 32; x < 48; ++x) {
      const int colour = pixel_colour(vga, x, y);
      ASSERT_TRUE(colour == 0 || colour == 12) << "pixel (" << x << ", " << y << ") has colour " << colour;
    }
  }
  EXPECT_EQ(pixel_colour(vga, 31, 40), 9) << "the cell before the text keeps the picture";
  EXPECT_EQ(pixel_colour(vga, 48, 40), 9) << "the cell after the text keeps the picture";
  // Map mask 0Fh lets writes reach all four planes, and read map 0 selects the first for reading.
  // Text drawing has to leave both this way, or whatever touches video memory next would work on
  // the wrong planes.
  EXPECT_EQ(vga.sequencer(Vga::kSeqMapMask), 0x0F);
  EXPECT_EQ(vga.graphics(Vga::kGcReadMapSelect), 0);
}

TEST_F(ConsoleTest, LineBreakOnTheLastRowScrollsAndFreesARowOfColourZero) {
  run_graphics([&](Console& c) {
    c.print("first");
    c.print("second");
    c.box_filled(0, 29 * 16, 639, 479, 4);
    c.locate(30, 1);
    c.print("bottom");
    EXPECT_EQ(c.cursor_row(), 30);
    EXPECT_EQ(c.cursor_column(), 1);
  });
  EXPECT_EQ(screen_row(vga, 1), "second");
  EXPECT_EQ(screen_row(vga, 29), "bottom" + std::string(74, '\xDB')) << "the picture moved up with the text";
  // A sample of the freed row, every fifth line and seventh column; the steps do not divide the
  // cell size, so different places within the cells are hit.
  for (int y = 29 * 16; y < 480; y += 5) {
    for (int x = 0; x < 640; x += 7) ASSERT_EQ(pixel_colour(vga, x, y), 0) << x << ", " << y;
  }
}

TEST_F(ConsoleTest, ColumnEightyLeavesAPendingWrapThatDoesNotScroll) {
  run_graphics([&](Console& c) {
    c.print("top");
    c.locate(30, 1);
    // Character 205 is CDh, the double horizontal line. After 80 of them the cursor stands at
    // column 81: the wrap is owed, but carried out only when something more is printed.
    c.print_repeated(80, 205, false);
    EXPECT_EQ(c.cursor_column(), 81);
    // Checked while the program is still running, since the lines after it overwrite row 1.
    EXPECT_EQ(screen_row(vga, 1), "top") << "80 characters at row 30 without a line break do not scroll";
    c.locate(1, 1);
    // The line break uses up the owed wrap instead of adding to it. If the wrap happened at once,
    // the break would add a second row and "next" would land on row 3.
    c.print_repeated(80, 205);
    c.print("next");
  });
  EXPECT_EQ(screen_row(vga, 1), std::string(80, '\xCD'));
  EXPECT_EQ(screen_row(vga, 2), "next") << "a full line with its line break takes one row";
}

TEST_F(ConsoleTest, TextPastTheLastColumnWrapsAndScrolls) {
  run_graphics([&](Console& c) {
    c.print("row one");
    c.locate(30, 75);
    // Columns 75 to 80 take "abcdef". The "g" forces the wrap, which scrolls because the cursor is
    // on the last row, and "ghij" then fills columns 1 to 4 and leaves the cursor at 5.
    c.print("abcdefghij", false);
    EXPECT_EQ(c.cursor_row(), 30);
    EXPECT_EQ(c.cursor_column(), 5);
  });
  EXPECT_EQ(screen_row(vga, 29), std::string(74, ' ') + "abcdef");
  EXPECT_EQ(screen_row(vga, 30), "ghij");
  EXPECT_EQ(screen_row(vga, 1), "") << "row one scrolled away";
}

TEST_F(ConsoleTest, TextModeWritesCellsWithTheAttributeAndScrollsAtRow25) {
  run([&](Console& c) {
    c.screen(ScreenMode::Text);
    c.color(14);
    c.print("Hello");
    c.locate(25, 1);
    c.print("last");
    // The break after "last" on row 25 has scrolled the screen by one, so that text is now on row
    // 24 and this one goes to row 25. It is printed without a break to avoid a second scroll.
    c.print("after", false);
    EXPECT_EQ(c.cursor_row(), 25);
  });
  EXPECT_EQ(text_row(1), "") << "row 1 (Hello) scrolled away";
  EXPECT_EQ(text_row(24), "last");
  EXPECT_EQ(text_row(25), "after");
  EXPECT_EQ(text_attribute(25, 1), 14);
}

TEST_F(ConsoleTest, ClsClearsButKeepsThePalette) {
  run_graphics([&](Console& c) {
    c.box_filled(0, 0, 639, 479, 15);
    // The lowest byte of the value is red, so 63 makes colour 15 pure red, a value that a mode set
    // or a palette reset would not leave there.
    c.palette_set(15, 63);
    c.locate(10, 10);
    c.cls();
    EXPECT_EQ(c.cursor_row(), 1);
    EXPECT_EQ(c.cursor_column(), 1);
  });
  for (int p = 0; p < 4; ++p) {
    // One bit per pixel and plane: 640 * 480 / 8 = 38400 bytes are the visible part of a plane.
    const auto plane = vga.plane(p).first(38400);
    EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint8_t b) { return b == 0; })) << "plane " << p;
  }
  EXPECT_EQ(vga.dac(15), (Rgb{63, 0, 0}));
}

// ---- line input -----------------------------------------------------------------------------------

struct TextInputCase {
  const char* keys;
  const char* result;
  const char* echoed;  // what the input row shows after the prompt
};
// GoogleTest finds this through the type's namespace and uses it to describe the parameter in a
// failure; otherwise it would dump the struct's bytes.
void PrintTo(const TextInputCase& tc, std::ostream* os) {
  *os << "keys \"" << tc.keys << "\"";
}

class ConsoleTextInput : public ConsoleTest, public ::testing::WithParamInterface<TextInputCase> {};

TEST_P(ConsoleTextInput, ReadsTheEditedLine) {
  const TextInputCase& tc = GetParam();
  keys.add(tc.keys);
  std::string got;
  run_graphics([&](Console& c) {
    got = c.input_text("Name: ");
    // Enter ends the line on the screen too: the prompt and the answer take row 1, so the cursor
    // is at the start of row 2.
    EXPECT_EQ(c.cursor_row(), 2);
    EXPECT_EQ(c.cursor_column(), 1);
  });
  EXPECT_EQ(got, tc.result);
  EXPECT_EQ(screen_row(vga, 1), without_trailing_blanks(std::string("Name: ") + tc.echoed));
}

// The result and the echo are given apart because blanks at both ends are dropped from the result,
// while the leading ones remain visible. A backspace on an empty line must do nothing, above all
// not eat into the prompt.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleTextInput,
    ::testing::Values(TextInputCase{"sunset{enter}", "sunset", "sunset"},
                      TextInputCase{"  two words  {enter}", "two words", "  two words"},
                      TextInputCase{"abx{bksp}c{enter}", "abc", "abc"},
                      TextInputCase{"{bksp}{bksp}a{enter}", "a", "a"}, TextInputCase{"{enter}", "", ""},
                      TextInputCase{"a{f1}{up}b{enter}", "ab", "ab"},
                      // Keys of the enhanced keyboard and grey keys are no characters.
                      TextInputCase{"a{f11}{ctrl+up}{ctrl+left}{alt+enter}{kp5}{del}b{enter}", "ab", "ab"}));

TEST_F(ConsoleTest, TextWithACommaIsRefusedWithRedoFromStart) {
  // A comma makes the whole line invalid. Nothing of it is kept: the message takes a row, the
  // prompt is printed again, and only the second line is returned.
  keys.add("a,b{enter}ok{enter}");
  std::string got;
  run_graphics([&](Console& c) { got = c.input_text("File? "); });
  EXPECT_EQ(got, "ok");
  EXPECT_EQ(screen_row(vga, 1), "File? a,b");
  EXPECT_EQ(screen_row(vga, 2), "Redo from start");
  EXPECT_EQ(screen_row(vga, 3), "File? ok");
}

TEST_F(ConsoleTest, LongInputWrapsAndBackspaceCrossesTheRowBoundary) {
  keys.add(std::string(76, 'x') + "{bksp}yz{bksp}{enter}");
  std::string got;
  run_graphics([&](Console& c) { got = c.input_text("> "); });
  EXPECT_EQ(got, std::string(75, 'x') + "y");
  EXPECT_EQ(screen_row(vga, 1), "> " + std::string(75, 'x') + "y");
  EXPECT_EQ(screen_row(vga, 2), "");
}

struct IntegerInputCase {
  const char* entry;
  int16_t value;  // the value read, when the entry is accepted
  bool accepted;
  bool overflow;  // refused with "Overflow" before "Redo from start"
};
void PrintTo(const IntegerInputCase& tc, std::ostream* os) {
  *os << "entry \"" << tc.entry << "\"";
}

class ConsoleIntegerInput : public ConsoleTest, public ::testing::WithParamInterface<IntegerInputCase> {};

TEST_P(ConsoleIntegerInput, ReadsA16BitIntegerOrAsksAgain) {
  const IntegerInputCase& tc = GetParam();
  // The script always holds a second answer, 3. A refused entry therefore ends with 3, while an
  // accepted one leaves exactly two keys unused, the digit and Enter.
  keys.add(std::string(tc.entry) + "{enter}3{enter}");
  // No case expects -1, so it shows up if the input never delivers a value.
  int16_t got = -1;
  run_graphics([&](Console& c) { got = c.input_integer("Mode "); });
  EXPECT_EQ(screen_row(vga, 1), without_trailing_blanks(std::string("Mode ") + tc.entry));
  if (tc.accepted) {
    EXPECT_EQ(got, tc.value);
    EXPECT_EQ(keys.left(), 2u) << "the second entry is not needed";
    return;
  }
  EXPECT_EQ(got, 3);
  // The rows shift with the extra message: "abc" gives the redo line on row 2 and the new prompt
  // on 3, while "32768" puts "Overflow" on row 2 and moves the others to 3 and 4.
  int row = 2;
  if (tc.overflow) {
    EXPECT_EQ(screen_row(vga, row++), "Overflow");
  }
  EXPECT_EQ(screen_row(vga, row++), "Redo from start");
  EXPECT_EQ(screen_row(vga, row), "Mode 3") << "the prompt again, without a question mark";
}

// An empty entry counts as 0, and blanks may surround a number but not part the sign from its
// digits. The limits are tried on both sides: 32767 and -32768 pass, 32768 does not. The entry of
// eleven digits exceeds even 32 bits, so a sum that wraps around while reading would be noticed.
INSTANTIATE_TEST_SUITE_P(
    Entries, ConsoleIntegerInput,
    ::testing::Values(IntegerInputCase{"4", 4, true, false}, IntegerInputCase{"  -7 ", -7, true, false},
                      IntegerInputCase{"+12", 12, true, false}, IntegerInputCase{"", 0, true, false},
                      IntegerInputCase{"32767", 32767, true, false},
                      IntegerInputCase{"-32768", -32768, true, false},
                      IntegerInputCase{"007", 7, true, false}, IntegerInputCase{"abc", 0, false, false},
                      IntegerInputCase{"1,2", 0, false, false}, IntegerInputCase{"2.5", 0, false, false},
                      IntegerInputCase{"- 5", 0, false, false}, IntegerInputCase{"-", 0, false, false},
                      IntegerInputCase{"32768", 0, false, true},
                      IntegerInputCase{"-99999999999", 0, false, true}));

// ---- drawing --------------------------------------------------------------------------------------

TEST_F(ConsoleTest, FilledBoxIncludesBothCornersInAnyOrderAndClips) {
  // The colours tell the boxes apart. The second is cut down to x 0 to 3 and y 470 to 479; the
  // third must draw nothing, and pixel (639, 15) would show it if its corners were merely clamped
  // to the screen's edge. The last has equal corners and is a single pixel, as both corners belong
  // to the box.
  run_graphics([&](Console& c) {
    c.box_filled(20, 7, 10, 5, 5);      // corners given the other way round
    c.box_filled(-5, 470, 3, 600, 10);  // partly off the screen
    c.box_filled(700, 10, 800, 20, 3);  // wholly off the screen
    c.box_filled(100, 100, 100, 100, 15);
  });
  const struct {
    int x, y, colour;
  } pixels[] = {
      {10, 5, 5},     {20, 7, 5},    {15, 6, 5},   {9, 5, 0},     {21, 7, 0},  {10, 4, 0},
      {20, 8, 0},     {0, 479, 10},  {3, 470, 10}, {4, 475, 0},   {0, 469, 0}, {639, 15, 0},
      {100, 100, 15}, {101, 100, 0}, {99, 100, 0}, {100, 101, 0},
  };
  for (const auto& p : pixels) {
    EXPECT_EQ(pixel_colour(vga, p.x, p.y), p.colour) << "pixel (" << p.x << ", " << p.y << ")";
  }
  // Besides the planes, a fill may change the bit mask and the write mode. FFh and 0 mean that all
  // eight bits of a byte are written, plainly, which later drawing relies on.
  EXPECT_EQ(vga.sequencer(Vga::kSeqMapMask), 0x0F);
  EXPECT_EQ(vga.graphics(Vga::kGcReadMapSelect), 0);
  EXPECT_EQ(vga.graphics(Vga::kGcBitMask), 0xFF);
  EXPECT_EQ(vga.graphics(Vga::kGcMode), 0);
}

// The upper left corner of the source, the size in pixels, and the upper left corner of the
// target.
struct RectCase {
  int from_x, from_y, width, height, to_x, to_y;
};
void PrintTo(const RectCase& tc, std::ostream* os) {
  *os << tc.width << "x" << tc.height << " from (" << tc.from_x << ", " << tc.from_y << ") to (" << tc.to_x
      << ", " << tc.to_y << ")";
}

class ConsoleRect : public ConsoleTest, public ::testing::WithParamInterface<RectCase> {};

// A capture put elsewhere reproduces every pixel of the source and touches nothing around it.
TEST_P(ConsoleRect, CaptureThenPutRestoresThePixelsExactly) {
  const RectCase& tc = GetParam();
  // A fixed seed gives the same picture in every run, so a failure can be repeated. Random bits in
  // all four planes make it unlikely that a shifted or swapped plane goes unnoticed.
  std::mt19937 random(7);
  run_graphics([&](Console&) {
    for (int p = 0; p < 4; ++p) {
      for (uint8_t& b : vga.writable_plane(p).first(38400)) b = static_cast<uint8_t>(random());
    }
  });
  // The expected picture is read back before anything is copied, because the put overwrites part
  // of the screen and may overlap the source.
  std::vector<std::vector<int>> before(480, std::vector<int>(640));
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) before[y][x] = pixel_colour(vga, x, y);
  }
  const FarPtr buffer{0x5000, 0x0010};
  // Uses run(), not run_graphics(), whose mode set and clearing would wipe the picture that the
  // first program left.
  run([&](Console& c) {
    // The second corner is part of the area, so a width of 41 from x 72 ends at 72 + 41 - 1 = 112.
    c.get_rect(tc.from_x, tc.from_y, tc.from_x + tc.width - 1, tc.from_y + tc.height - 1, buffer,
               Console::capture_bytes(tc.width, tc.height));
    c.put_rect(tc.to_x, tc.to_y, buffer);
  });
  // A capture starts with its width and height in pixels, two 16-bit words. put_rect is given no
  // size and has to take it from there.
  EXPECT_EQ(m.read16(buffer.seg, buffer.off), tc.width);
  EXPECT_EQ(m.read16(buffer.seg, static_cast<uint16_t>(buffer.off + 2)), tc.height);
  int wrong = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool inside = x >= tc.to_x && x < tc.to_x + tc.width && y >= tc.to_y && y < tc.to_y + tc.height;
      // Inside the target a pixel is traced back to its source: in the first case (512, 270) must
      // equal the old (72, 420). Everywhere else, the source area included, the old colour must
      // still be there.
      const int want = inside ? before[y - tc.to_y + tc.from_y][x - tc.to_x + tc.from_x] : before[y][x];
      // The count goes on for every wrong pixel, but only the first five are reported, so a bad
      // copy does not print up to 307200 lines.
      if (pixel_colour(vga, x, y) != want && ++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << pixel_colour(vga, x, y) << ", want "
                      << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(vga.sequencer(Vga::kSeqMapMask), 0x0F);
  EXPECT_EQ(vga.graphics(Vga::kGcReadMapSelect), 0);
}

// What varies is the position within a byte of eight pixels: x 13 is bit 5 and x 203 bit 3, so
// that copy has to shift its bits. The whole screen holds 640 * 480 / 2 = 153600 bytes of random
// pixels, more than one 64 KB segment, so the buffer address must carry on past the segment's end.
INSTANTIATE_TEST_SUITE_P(Places, ConsoleRect,
                         ::testing::Values(RectCase{72, 420, 41, 59, 512, 270},  // a sprite frame of the demo
                                           RectCase{13, 7, 41, 59, 203, 301},    // odd x at both ends
                                           RectCase{16, 0, 64, 10, 8, 470},      // whole bytes
                                           RectCase{3, 5, 3, 4, 629, 2},         // inside one byte
                                           RectCase{5, 40, 6, 3, 300, 40},       // across two bytes
                                           RectCase{0, 0, 640, 480, 0, 0}));     // the whole screen

TEST_F(ConsoleTest, ACaptureOfTheDemosSpriteFitsItsDeclaredBuffer) {
  EXPECT_LE(Console::capture_bytes(41, 59), 2228u);
}

// The code is both the number in the report on the screen and the exit code of the program.
struct ErrorCase {
  const char* what;
  std::function<void(Console&)> call;
  int code;
};

// Each of these ends the program with its run-time error.
TEST_F(ConsoleTest, IllegalCallsEndWithTheirErrorNumber) {
  const FarPtr buffer{0x5000, 0};
  const ErrorCase cases[] = {
      {"palette entry above 15", [](Console& c) { c.palette_set(16, 0); }, 5},
      {"red above 63", [](Console& c) { c.palette_set(0, 64); }, 5},
      {"green above 63", [](Console& c) { c.palette_set(0, 64 * 256); }, 5},
      {"blue above 63", [](Console& c) { c.palette_set(0, 64 * 65536); }, 5},
      {"negative value", [](Console& c) { c.palette_set(0, -1); }, 5},
      {"colour 16", [](Console& c) { c.color(16); }, 5},
      {"row 31", [](Console& c) { c.locate(31, 1); }, 5},
      {"capture buffer too small", [&](Console& c) { c.get_rect(0, 0, 7, 0, buffer, 7); }, 5},
      {"capture off the screen", [&](Console& c) { c.get_rect(600, 0, 640, 0, buffer, 1000); }, 5},
      {"put off the screen",
       [&](Console& c) {
         // The capture itself is legal and gives the put a valid header. Its 10 columns placed at
         // x 631 would end at 640, one past the last column.
         c.get_rect(0, 0, 9, 9, buffer, 1000);
         c.put_rect(631, 0, buffer);
       },
       5},
      {"read from a file never opened", [](Console& c) { c.get_byte(2); }, 52},
      {"file number 0", [](Console& c) { c.open_binary("X.BIN", 0); }, 52},
      {"file opened twice",
       [](Console& c) {
         // The error concerns the number, not the name: the second open asks for another file
         // under the number 1, which is still in use.
         c.open_binary("X.BIN", 1);
         c.open_binary("Y.BIN", 1);
       },
       55},
      {"position 0",
       [](Console& c) {
         // Positions in a file count from 1, so 0 lies before the first byte.
         c.open_binary("X.BIN", 1);
         c.seek(1, 0);
       },
       63},
      {"empty file name", [](Console& c) { c.open_binary("", 1); }, 64},
      {"missing directory", [](Console& c) { c.open_binary("NODIR\\X.BIN", 1); }, 76},
  };
  for (const ErrorCase& tc : cases) {
    // Stays 0 only if the error leaves the body at once; a call that reported the error and
    // returned would raise it.
    int reached_end = 0;
    const int code = run([&](Console& c) {
      // Entering the mode again for each case gives a blank screen with the cursor at the top, so
      // each report is on row 1 and not below the one before.
      c.screen(ScreenMode::Graphics);
      tc.call(c);
      ++reached_end;
    });
    EXPECT_EQ(code, tc.code) << tc.what;
    EXPECT_EQ(reached_end, 0) << tc.what << ": the program goes on after its error";
    EXPECT_EQ(screen_row(vga, 1), "Error " + std::to_string(tc.code) + " occurred") << tc.what;
  }
}

// ---- run-time errors and program end --------------------------------------------------------------

TEST_F(ConsoleTest, RuntimeErrorReportIsOnANewLineAndEndsWithTheNumber) {
  const struct {
    int code;
    const char* report;
  } cases[] = {{5, "Error 5 occurred"}, {53, "Error 53 occurred"}, {100, "Error 100 occurred"}};
  for (const auto& tc : cases) {
    const int exit_code = run([&](Console& c) {
      c.screen(ScreenMode::Text);
      // Without a line break the cursor is left in the middle of row 1, and the report must move
      // down to row 2. With the cursor at column 1, as in the illegal calls above, it stays on the
      // current row.
      c.print("partial", false);
      c.runtime_error(tc.code);
    });
    EXPECT_EQ(exit_code, tc.code);
    EXPECT_EQ(text_row(1), "partial");
    EXPECT_EQ(text_row(2), tc.report);
  }
}

TEST_F(ConsoleTest, EndProgramClosesTheFilesAndExitsWithZero) {
  dir.file("DATA.BIN", {1, 2, 3});
  std::vector<uint16_t> calls;  // AX of every INT 21h call the program makes
  const FarPtr dos_entry = m.vector(0x21);
  // The spy notes AX and jumps on to the former handler, so DOS still does the work and the
  // program sees no difference.
  m.set_vector(0x21, m.add_rom_callback("INT 21h spy", [&](Regs& r) {
    calls.push_back(r.ax);
    return m.jump(dos_entry);
  }));
  int after = 0;
  const int code = run([&](Console& c) {
    c.open_binary("DATA.BIN", 1);
    // A second file under a distant number shows that ending the program closes whatever is open,
    // not just number 1. The file does not exist yet and is created by the open.
    c.open_binary("MORE.BIN", 7);
    // Drops the calls made by starting the program and opening the files, so that only those of
    // end_program are compared.
    calls.clear();
    c.end_program();
    ++after;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(after, 0);
  const auto end = std::find(calls.begin(), calls.end(), 0x4C00);
  if (end != calls.end()) calls.erase(end + 1, calls.end());  // the shell's own calls follow
  // Function 3Eh closes a handle, once for each file, and 4Ch ends the program with the code in
  // AL, here 0. The closes must come first. If 4C00h never appeared, the list would stay uncut and
  // the comparison would fail.
  EXPECT_EQ(calls, (std::vector<uint16_t>{0x3E00, 0x3E00, 0x4C00}));
}

// ---- keys -----------------------------------------------------------------------------------------

TEST_F(ConsoleTest, InkeyNeverWaitsAndGivesCharacterOrZeroAndScanCode) {
  std::vector<std::string> got;
  run([&](Console& c) {
    got.push_back(c.inkey());
    keyboard.type(Key::A);
    keyboard.type(Key::F1);
    keyboard.type(Key::Enter);
    m.read8(0, 0);  // a safe point: the keyboard interrupts run, one byte after the other
    // Three keys and one read more: the last must be empty again, which shows that each key is
    // taken from the buffer once.
    for (int i = 0; i < 4; ++i) got.push_back(c.inkey());
  });
  // The strings are built from character lists because a literal would end at its zero byte.
  EXPECT_EQ(got, (std::vector<std::string>{"", "a", std::string{'\0', '\x3B'}, "\r", ""}));
  // Equal head and tail pointers mean that the BIOS keyboard buffer is empty.
  EXPECT_EQ(m.read16(bda::kSegment, bda::kKeyboardHead), m.read16(bda::kSegment, bda::kKeyboardTail));
}

// The keys as INKEY$ gives them, on a keyboard with the enhanced functions (0096h bit 4) and on one
// without: the former reports every key, in the older functions' form.
TEST_F(ConsoleTest, InkeyTakesEveryKeyThatTheKeyboardReports) {
  struct Case {
    const char* key;
    std::string enhanced;  // through INT 16h 11h/10h
    std::string older;     // through 01h/00h, which drop the keys of the enhanced keyboard
  };
  const std::vector<Case> cases = {
      {"{f11}", {'\0', '\x85'}, ""},
      {"{shift+f12}", {'\0', '\x88'}, ""},
      {"{ctrl+up}", {'\0', '\x8D'}, ""},
      {"{alt+enter}", {'\0', '\x1C'}, ""},
      {"{kp5}", {'\0', '\x4C'}, ""},
      {"{ctrl+left}", {'\0', '\x73'}, {'\0', '\x73'}},
      {"{right}", {'\0', '\x4D'}, {'\0', '\x4D'}},
      {"{kpenter}", "\r", "\r"},
      {"{kp/}", "/", "/"},
      {"x", "x", "x"},
  };
  std::vector<uint8_t> functions;
  const FarPtr bios16 = m.vector(0x16);
  // Notes the function number in AH and passes the call on to the BIOS, so the test can tell which
  // pair of functions the console chose.
  m.set_vector(0x16, m.add_rom_callback("test INT 16h log", [&](Regs& r) {
    functions.push_back(r.ah());
    return m.jump(bios16);
  }));
  for (const bool enhanced : {true, false}) {
    for (const Case& tc : cases) {
      const front::KeyScript script = front::parse_key_script(tc.key);
      ASSERT_TRUE(script.ok()) << script.error;
      std::string got;
      std::string after;
      run([&](Console& c) {
        // The flag is set anew in each run and before the key is typed, so that the key and the
        // reads after it meet the same kind of keyboard.
        m.write8(bda::kSegment, bda::kKeyboardFlags3, enhanced ? bda::kEnhancedKeyboard : 0);
        keyboard.type(std::get<KeyItem>(script.items.front()));
        m.read8(0, 0);
        // Forgets earlier calls, so that what is checked below comes from the two inkey calls
        // alone.
        functions.clear();
        got = c.inkey();
        // For a key that the older functions drop, the first call already gives an empty string.
        // The second shows that the key has not stayed behind in the buffer.
        after = c.inkey();
      });
      const char* board = enhanced ? " on an enhanced keyboard" : " on an older keyboard";
      EXPECT_EQ(got, enhanced ? tc.enhanced : tc.older) << tc.key << board;
      EXPECT_EQ(after, "") << tc.key << board << ": a second INKEY$ found a key";
      const uint8_t test = enhanced ? 0x11 : 0x01;
      const uint8_t take = enhanced ? 0x10 : 0x00;
      // Without this the loop below would pass on an empty log, having checked nothing.
      ASSERT_FALSE(functions.empty());
      for (const uint8_t f : functions) {
        EXPECT_TRUE(f == test || f == take) << tc.key << board << ": INT 16h function " << int{f};
      }
    }
  }
}

// ---- palette --------------------------------------------------------------------------------------

TEST_F(ConsoleTest, PaletteSetResetAndGrey) {
  run_graphics([&](Console& c) {
    // The value is red + 256 * green + 65536 * blue, so 30, 20 and 10 come back in that order from
    // the DAC.
    c.palette_set(3, 65536 * 10 + 256 * 20 + 30);
    EXPECT_EQ(vga.dac(3), (Rgb{30, 20, 10}));
    // Makes all sixteen colours white, and the next line bends attribute 4 to 9, so that the reset
    // has to restore both the DAC and the attribute palette.
    for (int i = 0; i < 16; ++i) c.palette_set(i, 0x3F3F3F);
    vga.set_attribute(4, 9);
    c.palette_reset();
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(vga.dac(i), kDefaultColours[i]) << "DAC register " << i;
      EXPECT_EQ(vga.attribute_palette(i), i);
    }
    // The border has a DAC register of its own, 16, which is black; changes to colours 0 to 15
    // therefore do not tint it.
    EXPECT_EQ(vga.overscan(), 16);
    EXPECT_EQ(vga.dac(16), (Rgb{0, 0, 0}));
    c.palette_grey(0, 16);
    for (int i = 0; i < 16; ++i) {
      const uint8_t g = grey_of(kDefaultColours[i]);
      EXPECT_EQ(vga.dac(i), (Rgb{g, g, g})) << "DAC register " << i;
    }
  });
}

// ---- command tail ---------------------------------------------------------------------------------

TEST_F(ConsoleTest, CommandTailSkipsLeadingBlanksCapitalisesAndKeepsTrailingBlanks) {
  // Only leading blanks go; those inside and at the end stay. Digits and punctuation pass
  // unchanged, and a tail of nothing but blanks becomes empty.
  const struct {
    const char* arguments;
    const char* tail;
  } cases[] = {
      {"sunset", "SUNSET"},
      {"   sunset", "SUNSET"},
      {"Sun set ", "SUN SET "},
      {"pics\\a-1.pcx", "PICS\\A-1.PCX"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& tc : cases) {
    std::string got;
    run([&](Console& c) { got = c.command_tail(); }, tc.arguments);
    EXPECT_EQ(got, tc.tail) << "arguments \"" << tc.arguments << "\"";
  }
}

// ---- binary files ---------------------------------------------------------------------------------

TEST_F(ConsoleTest, BinaryReadsGiveZeroAtTheEndAndOnlyThenTheEndOfFile) {
  std::vector<uint8_t> bytes(1300);
  // The values repeat only after 256 bytes, so reading from a slightly wrong offset is noticed.
  // They also include real zeros, the first at i = 73 with 73 * 7 + 1 = 512, so a returned 0 alone
  // cannot mean the end of the file; that is what eof is for.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  dir.file("DATA.BIN", bytes);
  run([&](Console& c) {
    c.open_binary("data.bin", 1);
    EXPECT_FALSE(c.eof(1));
    c.seek(1, 17);
    EXPECT_EQ(c.get_byte(1), bytes[16]) << "position 17 is byte offset 16";
    c.seek(1, 1);
    std::vector<uint8_t> read;
    for (size_t i = 0; i < bytes.size(); ++i) read.push_back(c.get_byte(1));
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(c.eof(1)) << "the last byte was read, but no read has failed yet";
    EXPECT_EQ(c.get_byte(1), 0);
    EXPECT_TRUE(c.eof(1));
    EXPECT_EQ(c.get_byte(1), 0);
    EXPECT_TRUE(c.eof(1));
    // A seek takes back the end-of-file state. Going beyond the end, as to 5000 below, is no error
    // in itself; only the read that follows finds nothing.
    c.seek(1, 1000);
    EXPECT_FALSE(c.eof(1));
    EXPECT_EQ(c.get_byte(1), bytes[999]);
    c.seek(1, 5000);
    EXPECT_EQ(c.get_byte(1), 0);
    EXPECT_TRUE(c.eof(1));
    c.close_all();
  });
}

TEST_F(ConsoleTest, OpenCreatesAMissingFileAndReadsAReadOnlyOne) {
  dir.file("LOCKED.PCX", {0x0A, 0x05});
  // Takes away the right to write, so an open that insists on both reading and writing would be
  // refused.
  std::filesystem::permissions(dir.path / "LOCKED.PCX", std::filesystem::perms::owner_read);
  run([&](Console& c) {
    c.open_binary("NEW.PCX", 1);
    EXPECT_EQ(c.get_byte(1), 0);
    EXPECT_TRUE(c.eof(1));
    c.open_binary("LOCKED.PCX", 2);
    EXPECT_EQ(c.get_byte(2), 0x0A);
    EXPECT_EQ(c.get_byte(2), 0x05);
    EXPECT_EQ(c.get_byte(2), 0);
    EXPECT_TRUE(c.eof(2));
    c.close_all();
  });
  ASSERT_TRUE(std::filesystem::exists(dir.path / "NEW.PCX"));
  // The vain read at the end must not have lengthened the new file.
  EXPECT_EQ(std::filesystem::file_size(dir.path / "NEW.PCX"), 0u);
}

// ---- directory listing ----------------------------------------------------------------------------

class ConsoleFiles : public ConsoleTest {
 protected:
  // The free space as DOS reports it, in the listing's form.
  std::string free_line() {
    Regs r;
    r.ax = 0x3600;
    m.int86(0x21, r);
    // Function 36h gives sectors per cluster in AX, free clusters in BX and bytes per sector in
    // CX. The product is formed in 64 bits, because three 16-bit factors can exceed 32.
    return std::string(" ").append(std::to_string(uint64_t{r.ax} * r.bx * r.cx)).append(" Bytes free");
  }
  // Cell `index` (from 0) of a listing row, with its blanks.
  std::string cell(int row, int index) {
    std::string s = screen_row(vga, row);
    // The row comes without its trailing blanks, and substr throws when it starts past the end, so
    // the full width is restored first. Cell 3 starts at character 54.
    s.resize(80, ' ');
    return s.substr(static_cast<size_t>(index) * 18, 18);
  }
};

TEST_F(ConsoleFiles, ListsCellsOfEighteenCharactersFourToALine) {
  // DDDD.Q is made after NOEXT but expected before it: the listing is in order of name. A cell is
  // 8 characters of name, a dot, 3 of extension and 6 for the directory mark.
  for (const char* name : {"A.QIM", "BB.TXT", "CCCCCCCC.QIM", "NOEXT", "DDDD.Q"}) dir.file(name, {1});
  std::filesystem::create_directory(dir.path / "PICS");
  run_graphics([&](Console& c) { c.files("*.*"); });
  EXPECT_EQ(screen_row(vga, 1), "C:\\");
  EXPECT_EQ(cell(2, 0), "A       .QIM      ");
  EXPECT_EQ(cell(2, 1), "BB      .TXT      ");
  EXPECT_EQ(cell(2, 2), "CCCCCCCC.QIM      ");
  EXPECT_EQ(cell(2, 3), "DDDD    .Q        ");
  EXPECT_EQ(cell(3, 0), "NOEXT   .         ");
  EXPECT_EQ(cell(3, 1), "PICS    .   <DIR> ");
  EXPECT_EQ(cell(3, 2), std::string(18, ' '));
  EXPECT_EQ(screen_row(vga, 4), free_line());
  EXPECT_EQ(screen_row(vga, 5), "");
}

TEST_F(ConsoleFiles, AFullLastLineLeavesOneEmptyLine) {
  // Four matches fill row 2 exactly, so the break after the full line and the one before the free
  // space leave row 3 empty. The fifth file does not match, and the pattern works in lower case.
  for (const char* name : {"ONE.QIM", "TWO.QIM", "THREE.QIM", "FOUR.QIM", "OTHER.PCX"}) dir.file(name, {1});
  run_graphics([&](Console& c) { c.files("*.qim"); });
  EXPECT_EQ(screen_row(vga, 2).substr(0, 18), "FOUR    .QIM      ");
  EXPECT_EQ(screen_row(vga, 3), "");
  EXPECT_EQ(screen_row(vga, 4), free_line());
}

TEST_F(ConsoleFiles, ShowsTheCurrentDirectoryAndKeepsTheProgramsDta) {
  std::filesystem::create_directories(dir.path / "PICS" / "OLD");
  dir.file("PICS/SKY.QIM", {1});
  FarPtr dta_after{};
  run_graphics([&](Console& c) {
    Regs r;
    // Function 3Bh changes the directory to the zero-terminated name at DS:DX, so the name is
    // written to 5000:0000 before the call.
    r.ax = 0x3B00;
    r.ds = 0x5000;
    r.dx = 0;
    m.write_block(0x5000, 0, std::vector<uint8_t>{'P', 'I', 'C', 'S', 0});
    m.int86(0x21, r);
    r = Regs{};
    // Sets the program's disk transfer area to 5000:0100. Searching a directory through DOS
    // delivers its results in such an area, so files() must put this address back if it uses
    // another; function 2Fh below asks for the current one in ES:BX.
    r.ax = 0x1A00;
    r.ds = 0x5000;
    r.dx = 0x100;
    m.int86(0x21, r);
    c.files("*.*");
    r = Regs{};
    r.ax = 0x2F00;
    m.int86(0x21, r);
    dta_after = r.es_bx();
  });
  EXPECT_EQ(screen_row(vga, 1), "C:\\PICS");
  // The two dot entries of a subdirectory are shown as they are, without the separating dot in
  // column 9 that other names get.
  EXPECT_EQ(cell(2, 0), ".           <DIR> ");
  EXPECT_EQ(cell(2, 1), "..          <DIR> ");
  EXPECT_EQ(cell(2, 2), "OLD     .   <DIR> ");
  EXPECT_EQ(cell(2, 3), "SKY     .QIM      ");
  EXPECT_EQ(screen_row(vga, 3), "");
  EXPECT_EQ(screen_row(vga, 4), free_line());
  EXPECT_EQ(dta_after, (FarPtr{0x5000, 0x100}));
}

TEST_F(ConsoleFiles, NoMatchIsError53OrAnEmptyListing) {
  dir.file("PHOTO.PCX", {1});
  const int code = run_graphics([&](Console& c) { c.files("*.qim"); });
  EXPECT_EQ(code, 53);
  // The report is on row 1, so the directory line must not be printed before a match is known.
  // With ListEmpty the line does appear, followed by an empty row and the free space.
  EXPECT_EQ(screen_row(vga, 1), "Error 53 occurred");

  run_graphics([&](Console& c) { c.files("*.qim", FilesOnNoMatch::ListEmpty); });
  EXPECT_EQ(screen_row(vga, 1), "C:\\");
  EXPECT_EQ(screen_row(vga, 2), "");
  EXPECT_EQ(screen_row(vga, 3), free_line());
}

}  // namespace
}  // namespace qim::runtime
