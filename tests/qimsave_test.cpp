// QIMSAVE on the virtual PC: the file it writes for what the screen and the DAC hold, the DOS calls and
// VGA state around it, and the way back through QIMLOAD.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/image_library_fixture.h"
#include "tests/support/qim_samples.h"

namespace qim::lib::testing {
namespace {

using codec::TestPictureKind;
using Bytes = std::vector<uint8_t>;

// Held on the heap because a Picture is large: four planes of 19200 words come to 153600 bytes.
// The same kind and seed are expected to stand for the same picture, so a test names both.
std::unique_ptr<Picture> picture_of(TestPictureKind kind, uint64_t seed) {
  return std::make_unique<Picture>(codec::make_test_picture(kind, seed));
}

// Fills the four planes with one word, so a pixel has the same bit in each plane: 0x0000 gives
// colour 0 everywhere and 0xFFFF colour 15.
std::unique_ptr<Picture> uniform_picture(uint16_t word, const Palette& palette) {
  auto p = std::make_unique<Picture>();
  p->palette = palette;
  for (Plane& plane : p->planes) plane.fill(word);
  return p;
}

// Neighbouring entries differ, so a shifted or swapped palette byte shows up. The modulo keeps
// values within the DAC's 6 bits; from 7, the 48 entries run from 7 to 54 without wrapping.
Palette counting_palette(uint8_t first) {
  Palette p{};
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((first + i) % 64);
  return p;
}

class QimSaveTest : public ImageLibraryTest {
 protected:
  // The order is whatever the directory iterator gives, so compare the result directly only when
  // at most one name is expected.
  std::vector<std::string> host_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

// Checks the whole file byte for byte: 48 palette bytes, then the same record for each of the four
// planes.
TEST_F(QimSaveTest, SingleColourScreensGiveTheSmallestFiles) {
  struct Case {
    const char* what;
    uint16_t word;
    std::vector<uint16_t> record;
  };
  // The sizes follow from the record: 48 + 4 * 1 word * 2 = 56 bytes, and 48 + 4 * 3 words * 2 =
  // 72. Zeros up to the end of a plane need no run of their own, while ones need the marker and a
  // count, here the full 19200 words.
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

    // Blanks planes and palette first; otherwise the saved picture would still be on the screen
    // and a load that did nothing would pass.
    show(Picture{});
    load("round", 0);
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(plane_difference(plane(p), picture->planes[p]), "") << "plane " << p;
    EXPECT_EQ(palette_text(dac()), palette_text(picture->palette));
  }
}

TEST_F(QimSaveTest, AnExistingFileIsReplaced) {
  // Far longer than the 56 bytes to come, so any tail left from the old contents shows in the
  // size. The upper-case host name also has to be found by the lower-case save.
  put_file("OLD.QIM", Bytes(100000, 0x5A));
  show(*uniform_picture(0x0000, Palette{}));
  save("old");
  EXPECT_EQ(file("OLD.QIM").size(), 56u) << "the old file is cut to the new picture's length";
  EXPECT_EQ(host_names(), std::vector<std::string>{"OLD.QIM"}) << "the existing host entry is reused";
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
  // The places are chosen for their edges: the first and last word of a plane (0 and 19199), and
  // 8191 and 8192, the two sides of a 16384-byte boundary. Keep each place unique, since the
  // expected picture is made by XOR and a repeated one would flip back.
  const std::vector<Plant> plants = {
      {0, 0, codec::kEndOfPlane},    {0, 500, codec::kOnesRun},     {0, 19199, codec::kZeroRun},
      {1, 1234, codec::kZeroRun},    {2, 7000, codec::kEndOfPlane}, {3, 8191, codec::kOnesRun},
      {3, 8192, codec::kEndOfPlane}, {3, 12000, codec::kZeroRun},
  };
  for (const Plant& p : plants) picture->planes[p.plane][p.word] = p.value;
  // A marker word between runs, where a reader that took it for a marker would lose most of the plane.
  for (size_t j = 3000; j < 3100; ++j) picture->planes[1][j] = j < 3050 ? 0xFFFF : 0x0000;
  // Must come after the loop, which puts 0x0000 here. The marker then stands between 50 words of
  // ones (3000 to 3049) and 49 of zeros (3051 to 3099).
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

TEST_F(QimSaveTest, CreatesOpensWritesFiveTimesAndLeavesReadMapSelectAtPlane3) {
  const auto picture = picture_of(TestPictureKind::kFlat, 3);
  show(*picture);
  std::vector<int> read_maps;
  uint8_t graphics_index = 0;
  // The index and data ports are followed together, because a value written to 0x3CF means a plane
  // number only while the index selects Read Map Select. Both hooks are set after show(), so its
  // port writes are not counted.
  m.on_port_write(0x3CE, [&](uint8_t v) { graphics_index = v; });
  m.on_port_write(0x3CF, [&](uint8_t v) {
    if (graphics_index == pc::Vga::kGcReadMapSelect) read_maps.push_back(v);
  });
  log_dos_calls();
  save("five");

  std::vector<uint8_t> file_calls;
  for (const pc::Regs& r : dos_calls) {
    // The range also takes in 0x3F, so an unexpected read would break the sequence below.
    if (r.ah() >= 0x3C && r.ah() <= 0x40) file_calls.push_back(r.ah());
  }
  // FCREATE (create, close), FOPEN, five FPUTs, FCLOSE.
  EXPECT_EQ(file_calls, (std::vector<uint8_t>{0x3C, 0x3E, 0x3D, 0x40, 0x40, 0x40, 0x40, 0x40, 0x3E}));
  EXPECT_EQ(opened_names, (std::vector<std::string>{"five.qim", "five.qim"}));
  const auto opens = dos_calls_with(0x3D);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].al(), 2) << "FOPEN opens for reading and writing";
  const auto creates = dos_calls_with(0x3C);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].cx, 0x20) << "created with the archive attribute";

  std::vector<size_t> write_sizes;
  for (const pc::Regs& r : dos_calls_with(0x40)) write_sizes.push_back(r.cx);
  std::vector<size_t> want_sizes = {48};
  std::vector<uint16_t> code(codec::kMaxPlaneCodeWords);
  // Only the word count is used, so one buffer serves all four planes; the factor 2 turns words
  // into the bytes that DOS gets in CX.
  for (const Plane& p : picture->planes) want_sizes.push_back(2 * codec::encode_plane(p, code).words);
  EXPECT_EQ(write_sizes, want_sizes) << "the palette, then one write per plane record";

  EXPECT_EQ(read_maps, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(vga.graphics(pc::Vga::kGcReadMapSelect), 3);
  EXPECT_TRUE(screen() == *picture);
}

TEST_F(QimSaveTest, NamesThatCannotBeCreatedLeaveNoFile) {
  show(*picture_of(TestPictureKind::kFlat, 1));
  log_dos_calls();
  // In order: a name too long, an empty one, one in a directory that does not exist, and one with
  // a blank.
  for (const std::string& name :
       {std::string(61, 'A'), std::string(), std::string("NODIR\\PIC"), std::string("BAD NAME")}) {
    SCOPED_TRACE("base name \"" + name + "\"");
    dos_calls.clear();
    save(name);
    EXPECT_TRUE(host_names().empty());
    EXPECT_EQ(dos_calls_with(0x40).size(), 5u) << "the writes go to handle -1 and fail";
    for (const pc::Regs& r : dos_calls_with(0x40)) EXPECT_EQ(r.bx, 0xFFFF);
  }
}

TEST_F(QimSaveTest, BuffersAreDosBlocksReleasedBeforeReturning) {
  const auto chain_before = pc::dos_testing::walk_chain(m);
  show(*picture_of(TestPictureKind::kNoise, 2));
  std::vector<uint16_t> sizes_during;
  bool looked = false;
  m.on_port_write(0x3CF, [&](uint8_t) {
    // Only the first write to 0x3CF during the save is used: by then the three buffers are
    // allocated and not yet released.
    if (looked) return;
    looked = true;
    const uint16_t owner = dos.current_psp();
    for (const auto& b : pc::dos_testing::walk_chain(m)) {
      // An MCB lies one paragraph below its block, so mcb + 1 == owner is the program's own block,
      // which is left out.
      if (b.owner == owner && b.mcb + 1 != owner) sizes_during.push_back(b.size_paras);
    }
  });
  save("mem");
  // PaletteBuffer (25 words), PlaneBuffer (19200 words), CodeBuffer (19202 words), past the environment.
  ASSERT_GE(sizes_during.size(), 3u);
  // Sizes round up to 16-byte paragraphs: 50 bytes take 4, 38400 take exactly 2400, and 38404 take
  // 2401.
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

TEST_F(QimSaveTest, WithoutMemoryForItsBuffersASaveWritesAtMostThePalette) {
  struct Case {
    uint16_t free_paras;
    bool file_left;  // the palette buffer was had, and its 48 bytes written
  };
  // None; PaletteBuffer only; PaletteBuffer and PlaneBuffer.
  const std::vector<Case> cases = {{0, false}, {4 + 1 + 100, true}, {4 + 1 + 2400 + 1 + 100, true}};
  const auto picture = picture_of(TestPictureKind::kNoise, 1);
  show(*picture);
  const auto chain_before = pc::dos_testing::walk_chain(m);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_paras) + " paragraphs free");
    // Without this, the file of the second case could pass for that of the third.
    fs::remove(dir.path() / "LOW.qim");
    // Memory is cut inside the callback, around QIMSAVE alone, so the shortage does not reach what
    // run() does before it.
    run([&](Library& lib) { with_free_memory(c.free_paras, [&] { lib.image.QIMSAVE("LOW"); }); });
    EXPECT_EQ(exists("LOW.qim"), c.file_left);
    if (c.file_left) {
      EXPECT_EQ(file("LOW.qim"), Bytes(picture->palette.begin(), picture->palette.end()));
    }
    EXPECT_EQ(pc::dos_testing::walk_chain(m).size(), chain_before.size())
        << "the buffers that were had are released";
    EXPECT_TRUE(screen() == *picture);
  }
}

}  // namespace
}  // namespace qim::lib::testing
