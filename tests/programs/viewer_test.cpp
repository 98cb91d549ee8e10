// QIMVIEW run headless on the virtual PC with key scripts: its listing, prompts and banner as they stand
// in the planes and in B800h, the pictures and palettes it loads, and what it does with names and
// palette modes it cannot use.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/programs/program_run_fixture.h"

namespace qim::test {
namespace {

const std::string kNamePrompt = "Enter filename, NO extension... ";
const std::string kFlagPrompt = "Enter PaletteFlag number (0, 1, 2, 3 or 4)... ";
const std::string kRule(80, '\xCD');
const std::vector<std::string> kPaletteTable = {
    "PALFLAG  OUT             IN",         "  0      no blank        bank load",
    "  1      blank to 0      instant on", "  2      blank to 0      fade in",
    "  3      fade out        instant on", "  4      fade out        fade in",
};
const codec::Picture kBlankScreen{};

// A listing cell: the base name in 8 characters, the dot and extension in 4, then 6 blanks.
std::string cell(std::string base, std::string extension = "QIM") {
  base.resize(8, ' ');
  extension.resize(3, ' ');
  return base + "." + extension + "      ";
}

class ViewerTest : public ProgramRunTest {
 protected:
  int view(std::string_view keys) { return run("QIMVIEW", keys); }

  // Lines from row 1 on, in the listing's colour up to the rule.
  std::vector<Line> listing(const std::vector<std::string>& rows) const {
    std::vector<Line> lines;
    for (const std::string& text : rows) lines.push_back({static_cast<int>(lines.size()) + 1, text, 12});
    return lines;
  }
  std::string free_line() const { return std::string(" ").append(free_bytes()).append(" Bytes free"); }
};

// ---- the listing -------------------------------------------------------------------------------------

struct ListingCase {
  const char* name = "";
  std::vector<std::string> files;        // host names
  std::vector<std::string> directories;  // host names
  std::vector<std::string> entry_rows;   // the rows between "C:\" and the free-bytes line
};

void PrintTo(const ListingCase& c, std::ostream* os) {
  *os << c.name;
}

class ListingCases : public ViewerTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingCases, FirstPassListsTheDirectoryCellByCellOnACleanScreen) {
  const ListingCase& c = GetParam();
  for (const std::string& f : c.files) put_file(f, {});
  for (const std::string& d : c.directories) fs::create_directories(host_path(d));
  watch(0x21);
  at_snap["first"] = [&] {
    std::vector<std::string> rows = {"C:\\"};
    rows.insert(rows.end(), c.entry_rows.begin(), c.entry_rows.end());
    rows.push_back(free_line());
    rows.push_back(kRule);
    std::vector<Line> lines = listing(rows);
    lines.push_back({static_cast<int>(lines.size()) + 1, kNamePrompt, 15});
    EXPECT_TRUE(screen_shows(lines, kBlankScreen));
    EXPECT_EQ(palette_text(dac()), palette_text(kDefaultColours));
  };
  // The dialogue goes on whatever the listing found: Enter alone ends the program normally.
  EXPECT_EQ(view("{snap:first}{enter}"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, ListingCases,
    ::testing::Values(
        // Names of 1 and 8 characters, a name in lower case on the host, a directory that matches, and
        // entries that do not match; a full line of four cells leaves an empty line before the count.
        ListingCase{"FullLineOfFourThenAnEmptyLine",
                    {"A.QIM", "ABCDEFGH.QIM", "mid.qim", "NOTES.TXT", "QIM"},
                    {"ALBUM.QIM", "SUB"},
                    {cell("A") + cell("ABCDEFGH") + "ALBUM   .QIM<DIR> " + cell("MID"), ""}},
        ListingCase{"FifthCellOnTheNextLine",
                    {"A.QIM", "B.QIM", "C.QIM", "D.QIM", "E1234567.QIM"},
                    {},
                    {cell("A") + cell("B") + cell("C") + cell("D"), cell("E1234567")}},
        // No QIM file at all: the frame of the listing, and no run-time error.
        ListingCase{"NoQimFileShowsTheFrameOnly", {"NOTES.TXT", "SUNSET.PCX"}, {"SUB"}, {""}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, TextPastTheLastRowScrollsTheScreenUpLikeATerminal) {
  // 121 entries: 30 full lines and one more cell, so listing, rule and prompt take 35 lines.
  std::vector<std::string> lines_of_text = {"C:\\"};
  std::string line;
  for (int i = 0; i <= 120; ++i) {
    char name[16];  // room for any int, so that GCC sees no truncation
    std::snprintf(name, sizeof name, "F%03d", i);
    put_file(std::string(name) + ".QIM", {});
    line += cell(name);
    if (i % 4 == 3) lines_of_text.push_back(std::exchange(line, {}));
  }
  lines_of_text.push_back(line);
  watch(0x21);
  at_snap["listed"] = [&] {
    std::vector<std::string> all = lines_of_text;
    all.push_back(free_line());
    all.push_back(kRule);
    all.push_back(kNamePrompt);
    ASSERT_EQ(all.size(), 35u);
    std::vector<Line> lines;
    for (int row = 1; row <= 30; ++row) {
      lines.push_back({row, all[static_cast<size_t>(row + 4)], row == 30 ? 15 : 12});
    }
    EXPECT_TRUE(screen_shows(lines, kBlankScreen));
  };
  EXPECT_EQ(view("{snap:listed}{enter}"), 0);
}

TEST_F(ViewerTest, LaterPassesWriteOverThePictureInItsColours) {
  const codec::Picture picture = test_picture();
  put_file("PIC.QIM", qim_file(picture));
  watch(0x21);
  at_snap["second"] = [&] {
    std::vector<Line> lines = listing({"C:\\", cell("PIC"), free_line(), kRule});
    lines.push_back({5, kNamePrompt, 15});
    // Only the cells the text covers turn black; the rest of the picture stays.
    EXPECT_TRUE(screen_shows(lines, picture));
    // Colour 12 of the listing, 15 of the prompt and 0 of the cells show as the picture has them.
    EXPECT_EQ(palette_text(dac()), palette_text(picture.palette));
  };
  // A key without a character ends the wait as one key: nothing of it reaches the next prompt.
  EXPECT_EQ(view("pic{enter}0{enter}{f1}{snap:second}{enter}"), 0);
}

TEST_F(ViewerTest, ReadOnlyPictureLoads) {
  const codec::Picture picture = test_picture(5);
  put_file("PIC.QIM", qim_file(picture));
  make_read_only("PIC.QIM");
  at_snap["shown"] = [&] {
    EXPECT_TRUE(screen() == picture) << "the read-only picture is not on the screen";
  };
  EXPECT_EQ(view("pic{enter}3{enter}{snap:shown}x{enter}"), 0);
}

// ---- the prompts -------------------------------------------------------------------------------------

TEST_F(ViewerTest, EnterAloneEndsAtOnceWithTheBannerInTextMode) {
  put_file("PIC.QIM", qim_file(test_picture()));
  // A second prompt would wait for a key that the script does not have.
  ASSERT_EQ(view("{enter}"), 0);
  EXPECT_EQ(bios_video_mode(), 0x03);
  EXPECT_EQ(palette_text(dac()), palette_text(kDefaultColours)) << "the default palette is not back";
  const int colours[] = {12, 6, 6, 6, 7};
  std::string expected_host;
  for (int row = 1; row <= 5; ++row) {
    const std::string text = text_row(row);
    EXPECT_FALSE(text.empty()) << "banner line " << row << " is empty";
    for (int column = 1; column <= static_cast<int>(text.size()); ++column) {
      EXPECT_EQ(text_attribute(row, column), colours[row - 1]) << "row " << row << " column " << column;
    }
    expected_host += text + "\n";
  }
  EXPECT_EQ(text_row(6), "");
  EXPECT_EQ(host_lines(), expected_host + "\n") << "the host does not see the banner as B800h holds it";
}

TEST_F(ViewerTest, ACommaOrANonNumberIsRefusedWithRedoFromStart) {
  put_file("PIC.QIM", qim_file(test_picture()));
  watch(0x21);
  at_snap["redo"] = [&] {
    std::vector<Line> lines = listing({"C:\\", cell("PIC"), free_line(), kRule});
    lines.push_back({5, kNamePrompt + "a,b", 15});
    lines.push_back({6, "Redo from start", 15});
    lines.push_back({7, kNamePrompt + "pic", 15});
    for (size_t i = 0; i < kPaletteTable.size(); ++i)
      lines.push_back({8 + static_cast<int>(i), kPaletteTable[i], 6});
    lines.push_back({14, kFlagPrompt + "zz", 14});
    lines.push_back({15, "Redo from start", 14});
    lines.push_back({16, kFlagPrompt + "1,2", 14});
    lines.push_back({17, "Redo from start", 14});
    lines.push_back({18, kFlagPrompt, 14});
    EXPECT_TRUE(screen_shows(lines, kBlankScreen));
  };
  EXPECT_EQ(view("a,b{enter}pic{enter}zz{enter}1,2{enter}{snap:redo}0{enter}x{enter}"), 0);
}

TEST_F(ViewerTest, NamesThatCannotBeOpenedAreRefusedAndLeaveThePictureAlone) {
  const codec::Picture picture = test_picture();
  put_file("PIC.QIM", qim_file(picture));
  // A picture under the name as typed: the viewer must ask for PIC.X.qim, not open this.
  put_file("PIC.X", qim_file(test_picture(9)));
  fs::create_directories(host_path("ALBUM.QIM"));
  watch(0x21);
  at_snap["loaded"] = [&] { EXPECT_TRUE(screen() == picture) << "the listed base name did not load"; };
  at_snap["refused"] = [&] {
    std::vector<Line> lines = listing({"C:\\", "ALBUM   .QIM<DIR> " + cell("PIC"), free_line(), kRule});
    // Devices open like files but are no pictures: NUL would read as empty, CON from the keyboard.
    const char* refused[] = {"NOPE", "PIC.X", "ALBUM", "NUL", "CON"};
    int row = 5;
    for (const char* name : refused) {
      lines.push_back({row++, kNamePrompt + name, 15});
      lines.push_back({row++, std::string("Cannot open ") + name + ".qim", 12});
    }
    lines.push_back({row, kNamePrompt, 15});
    EXPECT_TRUE(screen_shows(lines, picture));
    EXPECT_EQ(palette_text(dac()), palette_text(picture.palette)) << "a refused name changed the palette";
  };
  EXPECT_EQ(view("pic{enter}0{enter}{snap:loaded}x"
                 "NOPE{enter}PIC.X{enter}ALBUM{enter}NUL{enter}CON{enter}{snap:refused}{enter}"),
            0);
  const std::vector<std::string> names = opened_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "PIC.X.qim"), names.end())
      << "PIC.X.qim was never asked for";
  EXPECT_EQ(std::find(names.begin(), names.end(), "PIC.X"), names.end()) << "the name was opened as typed";
}

// ---- palette modes -----------------------------------------------------------------------------------

struct FlagCase {
  const char* typed = "";
  int writes_before_planes = 0;  // DAC blocks of the load while the planes do not yet hold the picture
  int writes_after_planes = 0;   // and once they do
};

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << "PaletteFlag " << c.typed;
}

class PaletteModes : public ViewerTest, public ::testing::WithParamInterface<FlagCase> {};

// The viewer hands the number on unchanged: the loader's DAC writes tell the mode it got. Every mode ends
// with the file's palette, written once the planes are in place.
TEST_P(PaletteModes, TheLoaderGetsTheNumberAsTyped) {
  const FlagCase& c = GetParam();
  const codec::Picture picture = test_picture();
  put_file("PIC.QIM", qim_file(picture));
  struct DacWrite {
    size_t call = 0;
    bool planes_complete = false;
    codec::Palette before{};
    Bytes block;
  };
  std::vector<DacWrite> writes;
  on_call = [&](const Call& call) {
    if (call.vector == 0x10 && call.in.ax == 0x1012)
      writes.push_back({calls.size(), screen().planes == picture.planes, dac(), call.block});
  };
  watch(0x10);
  watch(0x16);
  ASSERT_EQ(view(std::string("pic{enter}") + c.typed + "{enter}x{enter}"), 0);

  // The load runs from the Enter that ends the number to the first key test of the wait.
  size_t wait = 0;
  while (wait < calls.size() && !(calls[wait].vector == 0x16 && calls[wait].in.ah() == kKeyTest)) ++wait;
  size_t enter = wait;
  while (enter > 0 && !(calls[enter - 1].vector == 0x16 && calls[enter - 1].in.ah() == kKeyTake)) --enter;
  ASSERT_GT(enter, 0u) << "no key read before the wait";
  std::vector<DacWrite> load;
  for (const DacWrite& w : writes) {
    if (w.call >= enter && w.call < wait) load.push_back(w);
  }
  ASSERT_FALSE(load.empty());
  const int before =
      static_cast<int>(std::count_if(load.begin(), load.end(), [](auto& w) { return !w.planes_complete; }));
  EXPECT_EQ(before, c.writes_before_planes);
  EXPECT_EQ(static_cast<int>(load.size()) - before, c.writes_after_planes);
  EXPECT_EQ(load.back().block, Bytes(picture.palette.begin(), picture.palette.end()))
      << "the load did not end in the file's colours";
  if (c.writes_before_planes == 0) {
    // Planes one by one in the old colours, then the new palette at once.
    EXPECT_EQ(palette_text(load.back().before), palette_text(kDefaultColours));
  }
}

INSTANTIATE_TEST_SUITE_P(Viewer, PaletteModes,
                         ::testing::Values(FlagCase{"0", 0, 1}, FlagCase{"1", 1, 1}, FlagCase{"2", 1, 64},
                                           FlagCase{"3", 64, 1}, FlagCase{"4", 64, 64},
                                           // Outside 0 to 4: passed on, and the loader takes it as 0.
                                           FlagCase{"7", 0, 1}, FlagCase{"-1", 0, 1},
                                           FlagCase{"32767", 0, 1}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) {
                           std::string name = info.param.typed;
                           if (name[0] == '-') name = "Minus" + name.substr(1);
                           return "Flag" + name;
                         });

TEST_F(ViewerTest, AKeyTypedDuringAFadeEndsTheWaitThatFollows) {
  const codec::Picture picture = test_picture();
  put_file("PIC.QIM", qim_file(picture));
  watch(0x10);
  watch(0x16);
  watch(0x21);
  // The x comes a tenth of a second after the Enter, in the middle of the fade-out; nothing follows it,
  // so the run stops at the next prompt that waits for a key.
  ASSERT_EQ(view("pic{enter}4{enter}{wait:0.1}x"), front::kStatusScriptUsedUp);
  EXPECT_EQ(keys_left, 0u);
  ASSERT_FALSE(typed_ns.empty());
  ASSERT_GE(typed_ns.size(), 2u);
  const uint64_t enter_ns = typed_ns[typed_ns.size() - 2];
  const uint64_t x_ns = typed_ns.back();
  int64_t before_x = 0;
  int64_t after_x = 0;
  for (const Call& c : calls_of(0x10, 0x10)) {
    if (c.in.ax != 0x1012 || c.at_ns < enter_ns) continue;
    (c.at_ns < x_ns ? before_x : after_x) += 1;
  }
  EXPECT_GT(before_x, 0) << "the key came before the fade-out began";
  EXPECT_GT(after_x, 1) << "the key came after the fades";
  const std::vector<Call> key_tests = calls_of(0x16, kKeyTest);
  ASSERT_FALSE(key_tests.empty());
  EXPECT_TRUE(key_tests.front().key_waiting) << "the key was gone before the wait began";
  // The wait took the key and the next pass is listed and asks again.
  std::vector<Line> lines = listing({"C:\\", cell("PIC"), free_line(), kRule});
  lines.push_back({5, kNamePrompt, 15});
  EXPECT_TRUE(screen_shows(lines, picture));
}

class ViewerEnhancedKeys : public ViewerTest, public ::testing::WithParamInterface<std::string> {};

// A key of the enhanced keyboard ends the wait after a picture, and typed into the name it adds nothing.
TEST_P(ViewerEnhancedKeys, EndTheWaitAndAreNoCharacterOfTheName) {
  const codec::Picture picture = test_picture();
  put_file("PIC.QIM", qim_file(picture));
  watch(0x21);
  const std::string& key = GetParam();
  at_snap["shown"] = [&] { EXPECT_TRUE(screen() == picture) << "the name typed was not PIC"; };
  // The Enter alone at the next prompt ends the run; a wait that let the key pass would take it.
  ASSERT_EQ(view("p" + key + "ic{enter}0{enter}{snap:shown}" + key + "{enter}"), 0)
      << "the wait went on after " << key;
  EXPECT_EQ(keys_left, 0u);
  for (const std::string& name : opened_names()) EXPECT_EQ(name, "pic.qim");
  EXPECT_EQ(bios_video_mode(), 0x03);
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerEnhancedKeys, ::testing::ValuesIn(kEnhancedKeys), key_test_name);

}  // namespace
}  // namespace qim::test
