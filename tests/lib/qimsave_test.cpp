// QIMSAVE on the virtual PC: the file it writes for what the screen and the DAC hold, the DOS calls and
// VGA state around it, and the way back through QIMLOAD.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib/image_library_fixture.h"
#include "tests/support/qim_samples.h"

namespace qim::lib::testing {
namespace {

using codec::TestPictureKind;
using Bytes = std::vector<uint8_t>;

std::unique_ptr<Picture> picture_of(TestPictureKind kind, uint64_t seed) {
  return std::make_unique<Picture>(codec::make_test_picture(kind, seed));
}

std::unique_ptr<Picture> uniform_picture(uint16_t word, const Palette& palette) {
  auto p = std::make_unique<Picture>();
  p->palette = palette;
  for (Plane& plane : p->planes) plane.fill(word);
  return p;
}

Palette counting_palette(uint8_t first) {
  Palette p{};
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((first + i) % 64);
  return p;
}

class QimSaveTest : public ImageLibraryTest {
 protected:
  std::vector<std::string> host_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(QimSaveTest, SingleColourScreensGiveTheSmallestFiles) {
  struct Case {
    const char* what;
    uint16_t word;
    std::vector<uint16_t> record;
  };
  const std::vector<Case> cases = {
      {"colour 0 everywhere: 56 bytes", 0x0000, {codec::kEndOfPlane}},
      {"colour 15 everywhere: 72 bytes", 0xFFFF, {codec::kOnesRun, 19200, codec::kEndOfPlane}},
  };
  const Palette palette = counting_palette(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show(*uniform_picture(c.word, palette));
    save("flat");
    std::vector<uint16_t> words;
    for (int p = 0; p < 4; ++p) words.insert(words.end(), c.record.begin(), c.record.end());
    EXPECT_EQ(file("flat.qim"), qim_bytes(palette, words));
  }
}

TEST_F(QimSaveTest, PicturesAreWrittenAsTheCodecEncodesThemAndLoadBackExactly) {
  for (const TestPictureKind kind :
       {TestPictureKind::kFlat, TestPictureKind::kDithered, TestPictureKind::kNoise}) {
    SCOPED_TRACE(std::string(codec::to_string(kind)));
    const auto picture = picture_of(kind, 5);
    show(*picture);
    save("round");
    EXPECT_EQ(file("round.qim"), codec::encode_file(*picture).bytes);
    EXPECT_TRUE(screen() == *picture) << "saving changes neither the screen nor the palette";

    show(Picture{});
    load("round", 0);
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(plane_difference(plane(p), picture->planes[p]), "") << "plane " << p;
    EXPECT_EQ(palette_text(dac()), palette_text(picture->palette));
  }
}

TEST_F(QimSaveTest, AnExistingFileIsReplaced) {
  put_file("OLD.QIM", Bytes(100000, 0x5A));
  show(*uniform_picture(0x0000, Palette{}));
  save("old");
  // The old entry is deleted and the new file renamed to the name as the program gave it.
  EXPECT_EQ(host_names(), std::vector<std::string>{"old.qim"});
  EXPECT_EQ(file("old.qim").size(), 56u);
}

// Plane words equal to a marker are written with bit 1 flipped: after a save and a load exactly those
// words differ from the screen, by that bit, and every other plane word comes back.
TEST_F(QimSaveTest, MarkerWordsComeBackWithOnlyBit1Flipped) {
  const auto picture = picture_of(TestPictureKind::kDithered, 11);
  struct Plant {
    int plane;
    size_t word;
    uint16_t value;
  };
  const std::vector<Plant> plants = {
      {0, 0, codec::kEndOfPlane},    {0, 500, codec::kOnesRun},     {0, 19199, codec::kZeroRun},
      {1, 1234, codec::kZeroRun},    {2, 7000, codec::kEndOfPlane}, {3, 8191, codec::kOnesRun},
      {3, 8192, codec::kEndOfPlane}, {3, 12000, codec::kZeroRun},
  };
  for (const Plant& p : plants) picture->planes[p.plane][p.word] = p.value;
  // A marker word between runs, where a reader that took it for a marker would lose most of the plane.
  for (size_t j = 3000; j < 3100; ++j) picture->planes[1][j] = j < 3050 ? 0xFFFF : 0x0000;
  picture->planes[1][3050] = codec::kEndOfPlane;

  show(*picture);
  save("marks");
  show(Picture{});
  load("marks", 0);

  auto want = std::make_unique<Picture>(*picture);
  for (const Plant& p : plants) want->planes[p.plane][p.word] ^= codec::kMarkerMendBit;
  want->planes[1][3050] ^= codec::kMarkerMendBit;
  for (int p = 0; p < 4; ++p) EXPECT_EQ(plane_difference(plane(p), want->planes[p]), "") << "plane " << p;
  EXPECT_EQ(palette_text(dac()), palette_text(picture->palette));
}

TEST_F(QimSaveTest, WritesATemporaryFileFiveTimesThenPutsItInPlace) {
  const auto picture = picture_of(TestPictureKind::kFlat, 3);
  show(*picture);
  put_file("FIVE.QIM", Bytes(10, 1));
  std::vector<int> read_maps;
  uint8_t graphics_index = 0;
  m.on_port_write(0x3CE, [&](uint8_t v) { graphics_index = v; });
  m.on_port_write(0x3CF, [&](uint8_t v) {
    if (graphics_index == pc::Vga::kGcReadMapSelect) read_maps.push_back(v);
  });
  log_dos_calls();
  save("five");

  std::vector<uint8_t> file_calls;
  for (const pc::Regs& r : dos_calls) {
    if ((r.ah() >= 0x3C && r.ah() <= 0x43) || r.ah() == 0x56 || r.ah() == 0x5B) file_calls.push_back(r.ah());
  }
  // Create new, five FPUTs, FCLOSE, delete the old file, rename the new one to its name.
  EXPECT_EQ(file_calls, (std::vector<uint8_t>{0x5B, 0x40, 0x40, 0x40, 0x40, 0x40, 0x3E, 0x41, 0x56}));
  EXPECT_EQ(opened_names, std::vector<std::string>{"five.$00"});
  EXPECT_EQ(removed_names, std::vector<std::string>{"five.qim"});
  EXPECT_EQ(renamed_names, (std::vector<std::pair<std::string, std::string>>{{"five.$00", "five.qim"}}));
  const auto creates = dos_calls_with(0x5B);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].cx, 0x20) << "created with the archive attribute";

  std::vector<size_t> write_sizes;
  for (const pc::Regs& r : dos_calls_with(0x40)) write_sizes.push_back(r.cx);
  std::vector<size_t> want_sizes = {48};
  std::vector<uint16_t> code(codec::kMaxPlaneCodeWords);
  for (const Plane& p : picture->planes) want_sizes.push_back(2 * codec::encode_plane(p, code).words);
  EXPECT_EQ(write_sizes, want_sizes) << "the palette, then one write per plane record";

  EXPECT_EQ(read_maps, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(vga.graphics(pc::Vga::kGcReadMapSelect), 3);
  EXPECT_TRUE(screen() == *picture);
  EXPECT_EQ(host_names(), std::vector<std::string>{"five.qim"}) << "no temporary file is left";
  EXPECT_EQ(file("five.qim"), codec::encode_file(*picture).bytes);
}

// Files of the user's (or a save cut short by a reset) under the first temporary names are never
// touched: the save takes the next free one.
TEST_F(QimSaveTest, TemporaryNamesThatExistAreLeftAlone) {
  put_file("PIC.$00", Bytes{1, 2, 3});
  put_file("PIC.$01", Bytes{4, 5});
  const auto picture = picture_of(TestPictureKind::kDithered, 8);
  show(*picture);
  log_dos_calls();
  save("pic");
  EXPECT_EQ(opened_names, (std::vector<std::string>{"pic.$00", "pic.$01", "pic.$02"}));
  EXPECT_EQ(file("PIC.$00"), (Bytes{1, 2, 3}));
  EXPECT_EQ(file("PIC.$01"), (Bytes{4, 5}));
  EXPECT_EQ(file("pic.qim"), codec::encode_file(*picture).bytes);
  EXPECT_EQ(host_names().size(), 3u);
}

// The temporary name is exactly as long as the target's: a name of 64 characters whose last part is
// short ("A.qim" becomes "A.$00") saves like any other; one of 65 saves nothing, as the helper routines
// refuse it.
TEST_F(QimSaveTest, NamesOf64CharactersAreSaved) {
  // 59 characters of directories, then "A": 60, and 64 with ".qim".
  std::string dirs;
  fs::path host = dir.path();
  for (const std::string d :
       {"DIRECTO1", "DIRECTO2", "DIRECTO3", "DIRECTO4", "DIRECTO5", "DIRECTO6", "DIR7"}) {
    dirs += d + "\\";
    host /= d;
  }
  ASSERT_EQ(dirs.size(), 59u);
  fs::create_directories(host);
  const auto picture = picture_of(TestPictureKind::kNoise, 4);
  show(*picture);
  log_dos_calls();
  struct Case {
    std::string base;
    bool saved;
  };
  const std::string base64 = dirs + "A";
  const std::string base65 = base64 + "A";
  for (const Case& c : {Case{base64, true}, Case{base65, false}}) {
    SCOPED_TRACE(std::to_string(c.base.size() + 4) + " characters");
    opened_names.clear();
    save(c.base);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(host)) left.push_back(e.path().filename().string());
    if (c.saved) {
      ASSERT_EQ(opened_names.size(), 1u);
      EXPECT_EQ(opened_names[0].size(), 64u);
      EXPECT_EQ(left, std::vector<std::string>{c.base.substr(dirs.size()) + ".qim"});
    } else {
      EXPECT_TRUE(opened_names.empty()) << "nothing is made for a name DOS calls cannot take";
    }
  }
  const std::string last = base64.substr(dirs.size()) + ".qim";
  std::ifstream in(host / last, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), codec::encode_file(*picture).bytes);
}

TEST_F(QimSaveTest, NamesThatCannotBeCreatedLeaveNoFile) {
  show(*picture_of(TestPictureKind::kFlat, 1));
  log_dos_calls();
  for (const std::string& name :
       {std::string(61, 'A'), std::string(), std::string("NODIR\\PIC"), std::string("BAD NAME")}) {
    SCOPED_TRACE("base name \"" + name + "\"");
    dos_calls.clear();
    save(name);
    EXPECT_TRUE(host_names().empty());
    EXPECT_TRUE(dos_calls_with(0x40).empty()) << "no temporary file, so nothing to write";
  }
}

TEST_F(QimSaveTest, BuffersAreDosBlocksReleasedBeforeReturning) {
  const auto chain_before = pc::dos_testing::walk_chain(m);
  show(*picture_of(TestPictureKind::kNoise, 2));
  std::vector<uint16_t> sizes_during;
  bool looked = false;
  m.on_port_write(0x3CF, [&](uint8_t) {
    if (looked) return;
    looked = true;
    const uint16_t owner = dos.current_psp();
    for (const auto& b : pc::dos_testing::walk_chain(m)) {
      if (b.owner == owner && b.mcb + 1 != owner) sizes_during.push_back(b.size_paras);
    }
  });
  save("mem");
  // PaletteBuffer (25 words), PlaneBuffer (19200 words), CodeBuffer (19202 words), past the environment.
  ASSERT_GE(sizes_during.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(sizes_during.end() - 3, sizes_during.end()),
            (std::vector<uint16_t>{4, 2400, 2401}));
  const auto chain_after = pc::dos_testing::walk_chain(m);
  pc::dos_testing::expect_sound_chain(chain_after);
  ASSERT_EQ(chain_after.size(), chain_before.size());
  for (size_t i = 0; i < chain_after.size(); ++i) {
    EXPECT_EQ(chain_after[i].mcb, chain_before[i].mcb);
    EXPECT_EQ(chain_after[i].size_paras, chain_before[i].size_paras);
  }
}

TEST_F(QimSaveTest, WithoutMemoryForItsBuffersASaveTouchesNoFile) {
  // None; PaletteBuffer only; PaletteBuffer and PlaneBuffer.
  const std::vector<uint16_t> free_paras = {0, 4 + 1 + 100, 4 + 1 + 2400 + 1 + 100};
  const auto picture = picture_of(TestPictureKind::kNoise, 1);
  show(*picture);
  const Bytes old_bytes(700, 0x33);
  put_file("LOW.QIM", old_bytes);
  const auto chain_before = pc::dos_testing::walk_chain(m);
  log_dos_calls();
  for (const uint16_t free : free_paras) {
    SCOPED_TRACE(std::to_string(free) + " paragraphs free");
    dos_calls.clear();
    run([&](Library& lib) { with_free_memory(free, [&] { lib.image.QIMSAVE("LOW"); }); });
    for (const pc::Regs& r : dos_calls) {
      const uint8_t ah = r.ah();
      EXPECT_FALSE((ah >= 0x3C && ah <= 0x41) || ah == 0x56 || ah == 0x5B)
          << "DOS function " << std::hex << int(ah);
    }
    EXPECT_EQ(host_names(), std::vector<std::string>{"LOW.QIM"});
    EXPECT_EQ(file("LOW.QIM"), old_bytes);
    EXPECT_EQ(pc::dos_testing::walk_chain(m).size(), chain_before.size())
        << "the buffers that were had are released";
    EXPECT_TRUE(screen() == *picture);
  }
}

// ---- faults: the old picture survives ----------------------------------------------------------------

// A picture whose file is 48 + 4 x 38402 bytes: every plane a literal stretch.
std::unique_ptr<Picture> literal_picture() {
  return uniform_picture(0x5555, counting_palette(20));
}
constexpr uint32_t kLiteralFileBytes = 48 + 4 * (2 * 19200 + 2);

struct FaultCase {
  const char* name;
  DosFaults faults;
  bool read_only_old = false;  // the old picture is a read-only file (without one the save goes through)
  bool saved = false;          // the new picture takes its place
};

class QimSaveFaultTest : public QimSaveTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(QimSaveFaultTest, TheOldPictureStaysUnlessTheNewOneIsComplete) {
  const FaultCase& c = GetParam();
  const auto picture = literal_picture();
  const Bytes new_bytes = codec::encode_file(*picture).bytes;
  ASSERT_EQ(new_bytes.size(), kLiteralFileBytes);
  const Bytes old_bytes = codec::encode_file(*picture_of(TestPictureKind::kDithered, 6)).bytes;
  show(*picture);
  for (const bool old_there : {true, false}) {
    SCOPED_TRACE(old_there ? "over an old picture" : "no old picture");
    inject(c.faults);
    for (const std::string& n : host_names()) {
      fs::permissions(dir.path() / n, fs::perms::owner_all);
      fs::remove(dir.path() / n);
    }
    if (old_there) {
      put_file("PIC.QIM", old_bytes);
      if (c.read_only_old)
        fs::permissions(dir.path() / "PIC.QIM", fs::perms::owner_read | fs::perms::group_read);
    }
    save("pic");
    if (c.saved || (c.read_only_old && !old_there)) {
      EXPECT_EQ(host_names(), std::vector<std::string>{"pic.qim"});
      EXPECT_EQ(file("pic.qim"), new_bytes);
    } else if (old_there) {
      EXPECT_EQ(host_names(), std::vector<std::string>{"PIC.QIM"}) << "no temporary file is left";
      EXPECT_EQ(file("PIC.QIM"), old_bytes) << "the old picture is kept as it was";
    } else {
      EXPECT_TRUE(host_names().empty()) << "no temporary file is left, and no part of a picture";
    }
    EXPECT_TRUE(screen() == *picture);
  }
}

const FaultCase kFaultCases[] = {
    {"DiskFullFromTheStart", {.room = 0, .failing = {}}},
    {"DiskFullInThePalette", {.room = 47, .failing = {}}},
    {"DiskFullInPlane0", {.room = 48 + 1000, .failing = {}}},
    {"DiskFullInPlane3", {.room = kLiteralFileBytes - 38402 + 2, .failing = {}}},
    {"DiskFullAtTheLastByte", {.room = kLiteralFileBytes - 1, .failing = {}}},
    {"DiskJustLargeEnough", {.room = kLiteralFileBytes, .failing = {}}, false, true},
    {"WritesFail", {.room = {}, .failing = 0x40}},
    {"ReadOnlyOldPicture", {.room = {}, .failing = {}}, true, false},
};
INSTANTIATE_TEST_SUITE_P(Faults, QimSaveFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

// When the rename fails after the old file is gone, the temporary file is the only copy of the new
// picture and stays; with nothing replaced it is deleted like any other failed save's.
TEST_F(QimSaveTest, AFailedRenameKeepsTheOnlyCopy) {
  const auto picture = picture_of(TestPictureKind::kNoise, 9);
  show(*picture);
  inject({.room = {}, .failing = 0x56});
  put_file("PIC.QIM", Bytes(10, 7));
  save("pic");
  EXPECT_EQ(host_names(), std::vector<std::string>{"pic.$00"});
  EXPECT_EQ(file("pic.$00"), codec::encode_file(*picture).bytes);

  fs::remove(dir.path() / "pic.$00");
  save("pic");
  EXPECT_TRUE(host_names().empty());
}

}  // namespace
}  // namespace qim::lib::testing
