// QIMLOAD on the virtual PC: what reaches video memory and the DAC, when, and through which DOS calls.
// The pure codec's decode_file is the oracle for what a complete record decodes to; the loader adds
// chunked reading, the plane-by-plane display, the palette transitions and the failure behaviour.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/lib/image_library_fixture.h"
#include "tests/support/qim_samples.h"

namespace qim::lib::testing {
namespace {

using codec::TestPictureKind;
using Words = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// Words in one read of 16384 bytes. The 48 palette bytes are read separately, so chunks count from
// the first plane word; the cases below use this to put a marker exactly at the edge of a chunk.
constexpr size_t kChunkWords = 8192;

// A palette whose 48 bytes all differ, so that mix-ups show.
Palette counting_palette(uint8_t first = 0) {
  Palette p{};
  // The wrap at 64 keeps each value within the DAC's six bits, and 48 consecutive values modulo 64
  // are still distinct: first = 40 gives 40 to 63, then 0 to 23.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((first + i) % 64);
  return p;
}

// Literal words, 4000h to 5FFFh: never a marker (9999 = 270Fh, 16008/16009 = 3E88h/3E89h), 0000h or FFFFh.
Words literals(size_t count, uint16_t seed) {
  Words w(count);
  // The step of 7 is odd, so 8192 consecutive words are all different, and a word that is lost,
  // doubled or shifted by a few places shows. Seed 1 starts at 4083h.
  for (size_t i = 0; i < count; ++i) w[i] = static_cast<uint16_t>(0x4000 + (seed * 131 + i * 7) % 0x2000);
  return w;
}

Words concat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// By itself this is a complete plane record without data, which decodes to a plane of zeros.
const Words kEnd = {codec::kEndOfPlane};

std::unique_ptr<Picture> picture_of(TestPictureKind kind, uint64_t seed) {
  return std::make_unique<Picture>(codec::make_test_picture(kind, seed));
}

// What the codec makes of a whole file, the oracle of every case below.
std::unique_ptr<Picture> oracle(const Bytes& file, int* planes_complete = nullptr) {
  // The picture starts value-initialised, so a palette byte or plane word that the decoder does
  // not write compares as zero. Planes without their end marker are outside the count in
  // planes_complete, and callers must compare those with the old screen instead.
  auto picture = std::make_unique<Picture>();
  const codec::FileDecodeResult result = codec::decode_file(file, *picture);
  if (planes_complete != nullptr) *planes_complete = result.planes_complete;
  return picture;
}

// Adds two helpers to the library fixture: one prepares memory so that stale contents can be
// noticed, the other compares the screen with a mix of old and new planes.
class QimLoadTest : public ImageLibraryTest {
 protected:
  // Overwrites every free paragraph of the arena, so that a buffer that is not zero-filled shows.
  void dirty_free_memory() {
    for (const pc::dos_testing::ChainBlock& b : pc::dos_testing::walk_chain(m)) {
      // Owner 0 marks a free block. Blocks in use, the program's own among them, must keep their
      // contents.
      if (b.owner != 0) continue;
      // Works in steps of 800h paragraphs, 32 KiB, so that a fill starting at offset 0 stays
      // inside one 64 KiB segment. A block of 1200h paragraphs takes fills of 800h, 800h and 200h.
      for (uint32_t para = 0; para < b.size_paras; para += 0x0800) {
        const uint32_t paras = std::min<uint32_t>(0x0800, b.size_paras - para);
        // The data starts one paragraph after the control block. Skipping that paragraph keeps the
        // chain walkable and the block free for DOS to hand out.
        m.fill(static_cast<uint16_t>(b.mcb + 1 + para), 0, 0xA5, paras * 16);
      }
    }
  }

  // Checks the screen after a load: planes below `planes_complete` from `file`, the others as `before`.
  void expect_planes(const Picture& before, const Picture& file, int planes_complete) {
    for (int p = 0; p < 4; ++p) {
      // Planes finish in order, so one count describes the whole screen: 2 means planes 0 and 1
      // from the file, planes 2 and 3 from before. With 4 the old picture is never looked at, with
      // 0 the file's is not, and callers then pass an empty Picture.
      const Plane& want = p < planes_complete ? file.planes[p] : before.planes[p];
      EXPECT_EQ(plane_difference(plane(p), want), "")
          << "plane " << p
          << (p < planes_complete ? " should hold the file's plane" : " should be unchanged");
    }
  }
};

// ---- what a load puts on the screen ---------------------------------------------------------------

struct LoadCase {
  const char* what;
  // A function rather than the bytes themselves, so that a case's file is built only when its turn
  // comes.
  std::function<Bytes()> file;
};

// Each file here holds four end markers, so the oracle must report four complete planes. The
// lambdas capture the palette by value because they are called after this function has returned.
std::vector<LoadCase> complete_files() {
  const Palette pal = counting_palette(5);
  return {
      {"the 56-byte black file",
       [] {
         // 48 palette bytes and four end markers of 2 bytes make the 56.
         return qim_bytes(Palette{}, concat({kEnd, kEnd, kEnd, kEnd}));
       }},
      {"flat picture", [] { return codec::encode_file(*picture_of(TestPictureKind::kFlat, 2)).bytes; }},
      {"dithered picture",
       [] { return codec::encode_file(*picture_of(TestPictureKind::kDithered, 2)).bytes; }},
      {"noise picture (nine full chunks)",
       [] { return codec::encode_file(*picture_of(TestPictureKind::kNoise, 2)).bytes; }},
      {"all bits set",
       [pal] {
         // A single run that fills the plane exactly: 19200 words is the plane's full length, so
         // nothing is left over and nothing is clipped.
         const Words set = {codec::kOnesRun, 19200, codec::kEndOfPlane};
         return qim_bytes(pal, concat({set, set, set, set}));
       }},
      {"counts of 0 add nothing",
       [pal] {
         // The two literals must land in words 0 and 1. A loader that took a count of 0 for 65536,
         // or tested it only after writing a word, would move or overwrite them.
         const Words p0 = {codec::kZeroRun, 0, 0x1111, codec::kOnesRun, 0, 0x2222, codec::kEndOfPlane};
         return qim_bytes(pal, concat({p0, kEnd, p0, kEnd}));
       }},
      {"runs of 1 and 2 and an explicit trailing zero run",
       [pal] {
         // 1 + 2 + 2 + 19195 = 19200 words: word 0 is ones, words 1 and 2 are zero, words 3 and 4
         // are ones, and the last run reaches the end of the plane exactly.
         const Words p = {codec::kOnesRun, 1,     codec::kZeroRun,   2, codec::kOnesRun, 2,
                          codec::kZeroRun, 19195, codec::kEndOfPlane};
         return qim_bytes(pal, concat({p, p, kEnd, p}));
       }},
      {"bytes after the fourth end marker, odd length",
       [pal] {
         // The words after the fourth end marker form a well-formed record of their own, so a
         // loader that went on decoding would visibly change a plane.
         Bytes b = qim_bytes(pal, concat({{0x0101},
                                          kEnd,
                                          {0x0202},
                                          kEnd,
                                          kEnd,
                                          {0x0404},
                                          kEnd,
                                          {0x1234, codec::kOnesRun, 500, codec::kEndOfPlane, 0x7777}}));
         // The single byte makes the length odd, so the last read does not end on a word boundary.
         b.push_back(0x3E);
         return b;
       }},
      {"run marker as the last word of the first chunk",
       [pal] {
         // 8191 literals put the run marker in word 8191, the last of the first chunk. Its count 3
         // is then the first word of the second chunk and must be taken as a count, not as a
         // literal; 4321h after it shows that decoding is back in step.
         const Words p0 = concat({literals(kChunkWords - 1, 1), {codec::kOnesRun, 3, 0x4321}, kEnd});
         return qim_bytes(pal, concat({p0, {0x0F0F}, kEnd, kEnd, kEnd}));
       }},
      {"run marker as the last word of the second chunk",
       [pal] {
         // 16383 literals and a run of 2817 zeros make 19200 words. The marker closes the second
         // chunk and its count opens the third, and plane 1 then starts from the middle of a
         // chunk.
         const Words p0 = concat({literals(2 * kChunkWords - 1, 2), {codec::kZeroRun, 2817}, kEnd});
         return qim_bytes(pal, concat({p0, literals(40, 3), kEnd, kEnd, kEnd}));
       }},
      {"end marker as the last word of a chunk",
       [pal] {
         // Here the plane changes exactly where the buffer runs out: plane 1's first word, 5555h,
         // is the first word of the next chunk.
         const Words p0 = concat({literals(kChunkWords - 1, 4), kEnd});
         return qim_bytes(pal, concat({p0, {0x5555, codec::kOnesRun, 7}, kEnd, kEnd, {0x6666}, kEnd}));
       }},
  };
}

TEST_F(QimLoadTest, CompleteFilesGiveTheCodecsPlanesAndPalette) {
  // Noise on the old screen makes a plane that is skipped, or whose zeros are not copied, differ
  // from the expected one.
  const auto before = picture_of(TestPictureKind::kNoise, 9);
  for (const LoadCase& c : complete_files()) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = c.file();
    int complete = 0;
    const auto want = oracle(bytes, &complete);
    // Guards the case table: with fewer complete planes, the comparison with all four of the
    // file's planes below would not be valid.
    ASSERT_EQ(complete, 4) << "the case must be a complete file";
    show(*before);
    put_file("PIC.QIM", bytes);
    load("pic", 0);
    expect_planes(*before, *want, 4);
    EXPECT_EQ(palette_text(dac()), palette_text(want->palette));
    // The mask has one bit for each plane, so 8 selects plane 3, the last one written.
    EXPECT_EQ(vga.sequencer(pc::Vga::kSeqMapMask), 8) << "the map mask stays at the last plane's";
  }
}

struct ShortCase {
  const char* what;
  std::function<Bytes()> file;  // nothing: no file at all
  // Separates an empty file from a missing one, since both have no bytes.
  bool present;
};

TEST_F(QimLoadTest, ShortAndMissingFilesLeaveUnfinishedPlanesAndZeroPaletteBytes) {
  const Palette pal = counting_palette(11);
  const Words p0 = concat({literals(300, 7), {codec::kOnesRun, 40}, kEnd});
  const Words p1 = concat({{codec::kZeroRun, 100}, literals(20, 8), kEnd});
  // Plane 2 has 500 literals and an end marker. The case that cuts 200 words off the end loses the
  // marker and 199 literals, so plane 2 has 301 words but is not complete and must not appear.
  const Bytes three_planes = qim_bytes(pal, concat({p0, p1, literals(500, 9), kEnd}));
  const std::vector<ShortCase> cases = {
      {"no file", [] { return Bytes{}; }, false},
      {"empty file", [] { return Bytes{}; }, true},
      {"30 bytes of palette", [pal] { return Bytes(pal.begin(), pal.begin() + 30); }, true},
      {"palette and half a word",
       [pal] {
         // The palette is whole and must be shown, but a single byte makes no word, so no plane is
         // finished.
         Bytes b = qim_bytes(pal, {});
         b.push_back(0x0F);
         return b;
       },
       true},
      {"ends inside plane 2", [&] { return Bytes(three_planes.begin(), three_planes.end() - 2 * 200); },
       true},
      {"ends with a run marker whose count is missing",
       [&] {
         // Two planes are complete. The third stops between a marker and its count, so the loader
         // has to notice the end of the file while it is fetching the count.
         return qim_bytes(pal, concat({p0, p1, literals(10, 3), {codec::kZeroRun}}));
       },
       true},
      {"ends with an odd byte inside plane 1",
       [&] {
         // Plane 0 is complete and plane 1 has ten literals and half a word, so only plane 0 may
         // change.
         Bytes b = qim_bytes(pal, concat({p0, literals(10, 3)}));
         b.push_back(0x0F);
         return b;
       },
       true},
      {"ends after its third plane",
       [&] {
         // The file stops on a plane boundary: three planes are new, and plane 3 must keep the old
         // picture instead of turning black.
         return qim_bytes(pal, concat({p0, p1, p0}));
       },
       true},
  };
  const auto before = picture_of(TestPictureKind::kDithered, 4);
  // Mode 3 holds the old DAC in FilePalette for its fade-out before the file's palette is read.
  for (const int16_t flag : {0, 3}) {
    for (const ShortCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", PaletteFlag " + std::to_string(flag));
      const Bytes bytes = c.file();
      // The previous case leaves its file behind under the same name, which would make the
      // missing-file case find one.
      std::filesystem::remove(dir.path() / "SHORT.QIM");
      if (c.present) put_file("SHORT.QIM", bytes);
      int complete = 0;
      const auto want = oracle(bytes, &complete);
      show(*before);
      // Free memory now holds A5h, so palette bytes the file does not supply come out 0 only if
      // the loader clears its buffers. With 30 bytes read, the last 18 depend on this.
      dirty_free_memory();
      load("short", flag);
      expect_planes(*before, *want, complete);
      EXPECT_EQ(palette_text(dac()), palette_text(want->palette))
          << "palette bytes that the file does not have must come out 0";
    }
  }
}

TEST_F(QimLoadTest, OverflowingRecordsDropTheExcessAndKeepLaterPlanesAligned) {
  // The four records reach the plane's limit in different ways. Each one still has its end marker,
  // so the oracle counts four complete planes even though words are dropped.
  const Palette pal = counting_palette(20);
  // Plane 0: 19190 literals and a ones run of 20 (10 fit), then 30 literals and a zero run past the end.
  const Words p0 =
      concat({literals(19190, 10), {codec::kOnesRun, 20}, literals(30, 11), {codec::kZeroRun, 5}, kEnd});
  // A short record straight after the overflow: if the skipped words or the write position carried
  // over, 1357h would not be in word 0.
  const Words p1 = concat({{0x1357}, {codec::kOnesRun, 5}, kEnd});
  // Plane 2: runs of 65535 words each.
  const Words p2 = {codec::kOnesRun, 65535, codec::kZeroRun, 65535, codec::kEndOfPlane};
  // 24200 literals, of which the first 19200 stay. The 5000 dropped ones still have to be read to
  // reach the end marker.
  const Words p3 = concat({literals(19200, 12), literals(5000, 13), kEnd});
  const Bytes bytes = qim_bytes(pal, concat({p0, p1, p2, p3}));
  int complete = 0;
  const auto want = oracle(bytes, &complete);
  ASSERT_EQ(complete, 4);

  // Taken before the load because a write past the end of a DOS block lands in the control block
  // of the next one; comparing the chains shows damage that the screen would not.
  const auto chain_before = pc::dos_testing::walk_chain(m);
  put_file("BIG.QIM", bytes);
  const auto before = picture_of(TestPictureKind::kFlat, 1);
  show(*before);
  load("big", 0);
  expect_planes(*before, *want, 4);
  EXPECT_EQ(plane(0)[19199], 0xFFFF) << "the run is clipped at the end of the plane";
  EXPECT_EQ(plane(1)[0], 0x1357) << "the plane after an overflowing record starts at its own first word";
  EXPECT_EQ(plane(2)[0], 0xFFFF);
  EXPECT_EQ(palette_text(dac()), palette_text(pal));
  const auto chain_after = pc::dos_testing::walk_chain(m);
  pc::dos_testing::expect_sound_chain(chain_after);
  EXPECT_EQ(chain_after.size(), chain_before.size())
      << "a block past PlaneBuffer was overwritten or not freed";
}

TEST_F(QimLoadTest, AReadOnlyPictureLoads) {
  const auto picture = picture_of(TestPictureKind::kDithered, 6);
  put_file("LOCKED.QIM", codec::encode_file(*picture).bytes);
  ASSERT_EQ(chmod((dir.path() / "LOCKED.QIM").c_str(), 0444), 0);
  // Establishes the condition the test rests on: the file really refuses a read and write open.
  // The handle starts at 0, so the -1 must come from the call. The load below then succeeds only
  // through an open for reading.
  run([](Library& lib) {
    int16_t handle = 0;
    lib.helpers.FOPEN("locked.qim", handle);
    EXPECT_EQ(handle, -1) << "FOPEN asks for read and write access, which a read-only file refuses";
  });
  load("locked", 0);
  expect_planes(Picture{}, *picture, 4);
  EXPECT_EQ(palette_text(dac()), palette_text(picture->palette));
}

// ---- how the screen changes during a load -----------------------------------------------------------

struct PlaneSnapshot {
  // The value written to the map mask register, kept with the screen as it was at that moment,
  // before the plane it selects is copied.
  uint8_t map_mask{0};
  std::unique_ptr<Picture> screen;
};

// Runs the same test for both ways of copying a plane, which must look alike from outside.
class QimLoadCopyTest : public QimLoadTest, public ::testing::WithParamInterface<PlaneCopy> {};

TEST_P(QimLoadCopyTest, PlanesAppearOneByOneInTheOldColours) {
  const auto before = picture_of(TestPictureKind::kNoise, 3);
  const auto picture = picture_of(TestPictureKind::kDithered, 3);
  put_file("STEPS.QIM", codec::encode_file(*picture).bytes);
  show(*before);

  std::vector<PlaneSnapshot> snapshots;
  uint8_t sequencer_index = 0;
  // A write to 3C5h carries only data; the register it goes to was chosen by the last write to
  // 3C4h. The index is remembered here so that other sequencer registers are not taken for the map
  // mask. The hooks are set after show, so only the load's writes are recorded.
  m.on_port_write(0x3C4, [&](uint8_t v) { sequencer_index = v; });
  m.on_port_write(0x3C5, [&](uint8_t v) {
    if (sequencer_index == pc::Vga::kSeqMapMask)
      snapshots.push_back({v, std::make_unique<Picture>(screen())});
  });
  load("steps", 0, GetParam());

  // Stops the test here if the count is wrong, since the loop below indexes four snapshots.
  ASSERT_EQ(snapshots.size(), 4u) << "one map mask setting per plane";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("map mask setting " + std::to_string(i));
    EXPECT_EQ(snapshots[i].map_mask, 1 << i);
    for (int p = 0; p < 4; ++p) {
      // Snapshot i is taken just before plane i is copied: at i = 2, planes 0 and 1 are new while
      // 2 and 3 are still old. Plane 3 appears after the last snapshot and is checked after the
      // loop.
      const Plane& want = p < i ? picture->planes[p] : before->planes[p];
      EXPECT_EQ(plane_difference(snapshots[i].screen->planes[p], want), "") << "plane " << p;
    }
    EXPECT_EQ(palette_text(snapshots[i].screen->palette), palette_text(before->palette))
        << "with mode 0 the planes are written in the old colours";
  }
  expect_planes(*before, *picture, 4);
  EXPECT_EQ(palette_text(dac()), palette_text(picture->palette));
}

INSTANTIATE_TEST_SUITE_P(Copies, QimLoadCopyTest, ::testing::Values(PlaneCopy::Farmove, PlaneCopy::Memmove),
                         [](const auto& info) {
                           return info.param == PlaneCopy::Farmove ? "Farmove" : "Memmove";
                         });

TEST_F(QimLoadTest, BlankingShowsTheOldBackgroundColourUntilTheNewPalette) {
  // The screen shows colour 1 only, but DAC register 0 is blue: the blank colour.
  Palette blue_ground = counting_palette(30);
  blue_ground[0] = 0, blue_ground[1] = 0, blue_ground[2] = 42;
  // Plane 0 full of ones and the others empty give colour 1 in each pixel, so blue can fill the
  // screen only once the other DAC registers have been blanked too.
  const Words ones = {codec::kOnesRun, 19200, codec::kEndOfPlane};
  put_file("BLUE.QIM", qim_bytes(blue_ground, concat({ones, kEnd, kEnd, kEnd})));
  const auto next = picture_of(TestPictureKind::kFlat, 8);
  put_file("NEXT.QIM", codec::encode_file(*next).bytes);
  load("blue", 0);

  std::vector<uint32_t> frame(vga.frame_pixels());
  int frames_checked = 0;
  m.on_port_write(0x3C5, [&](uint8_t) {
    vga.render(frame);
    ++frames_checked;
    // A DAC component of 42 out of 63 is 170 out of 255 in the rendered pixel.
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint32_t px) {
      return px == pc::rgba_pixel(0, 0, 170);
    })) << "while planes are written the whole screen shows the blank colour";
  });
  log_dac_writes();
  load("next", 1);
  // Proves that the check in the hook ran, once for each plane; without it a load that wrote
  // nothing would pass.
  EXPECT_EQ(frames_checked, 4);
  ASSERT_EQ(dac_writes.size(), 2u) << "mode 1: one blank, then the file's palette";
  EXPECT_EQ(palette_text(dac_writes[0]), palette_text(uniform_palette(0, 0, 42)));
  EXPECT_EQ(palette_text(dac_writes[1]), palette_text(next->palette));
  EXPECT_EQ(palette_text(dac()), palette_text(next->palette));
}

// ---- palette transitions, read from the DAC writes --------------------------------------------------

TEST_F(QimLoadTest, EveryModeWithAMissingFileEndsBlackAndLeavesThePlanes) {
  // A missing file counts as an all-zero palette with no planes, so the transition still runs in
  // full and ends in black. Mode 3 gives 64 + 1 = 65 writes and mode 4 gives 64 + 64 = 128; values
  // outside 1 to 4 act like 0.
  struct ModeCase {
    int16_t flag;
    size_t dac_writes;
  };
  // Blank is one write; a fade-out 64; a fade-in 63 and the file palette; otherwise the file palette.
  const std::vector<ModeCase> cases = {{0, 1}, {1, 2}, {2, 65}, {3, 65},    {4, 128},
                                       {5, 1}, {7, 1}, {-1, 1}, {-32768, 1}};
  const auto before = picture_of(TestPictureKind::kFlat, 5);
  log_dac_writes();
  for (const ModeCase& c : cases) {
    SCOPED_TRACE("PaletteFlag " + std::to_string(c.flag));
    show(*before);
    // Cleared after show, so that palette writes made while preparing the screen are not counted.
    dac_writes.clear();
    load("absent", c.flag);
    expect_planes(*before, Picture{}, 0);
    EXPECT_EQ(dac_writes.size(), c.dac_writes);
    EXPECT_EQ(palette_text(dac()), palette_text(Palette{}));
    if (c.dac_writes == 1) {
      ASSERT_FALSE(dac_writes.empty());
      EXPECT_EQ(palette_text(dac_writes[0]), palette_text(Palette{})) << "all colours turn black at once";
    }
  }
}

TEST_F(QimLoadTest, FadeInFromBlackClimbsByOneSixtyFourthOfTheDistance) {
  put_file("WHITE.QIM", qim_bytes(uniform_palette(63, 63, 63), concat({kEnd, kEnd, kEnd, kEnd})));
  log_dac_writes();
  load("white", 2);  // DAC register 0 is black after the mode set: the blank colour
  ASSERT_EQ(dac_writes.size(), 65u);
  EXPECT_EQ(palette_text(dac_writes[0]), palette_text(Palette{})) << "the blank write";
  for (int k = 1; k <= 63; ++k) {
    // Integer division rounds down: step 1 gives 63 / 64 = 0, still black, step 2 gives 126 / 64 =
    // 1, and step 63 gives 62. Full white comes only with the last write, which is the file's
    // palette itself.
    const auto v = static_cast<uint8_t>(63 * k / 64);
    EXPECT_EQ(palette_text(dac_writes[k]), palette_text(uniform_palette(v, v, v))) << "step " << k;
  }
  EXPECT_EQ(palette_text(dac_writes[64]), palette_text(uniform_palette(63, 63, 63)));
}

TEST_F(QimLoadTest, FadeOutTo0StepsDownAndEndsOnTheBlankPalette) {
  const Palette file_palette = counting_palette(40);
  put_file("NEXT.QIM", qim_bytes(file_palette, concat({kEnd, kEnd, kEnd, kEnd})));
  Palette bright = uniform_palette(63, 63, 63);
  // Register 0 supplies the blank colour, so black here makes 0 the target of the fade while the
  // other 15 colours start at 63.
  bright[0] = bright[1] = bright[2] = 0;
  set_dac(bright);
  log_dac_writes();
  load("next", 3);
  ASSERT_EQ(dac_writes.size(), 65u);
  for (int k = 1; k <= 64; ++k) {
    // Rounding down makes the first step drop at once, since 63 - 63/64 becomes 62, and brings the
    // value to 0 one step early, at k = 63. Step 64 writes the same palette again.
    const uint8_t v = k == 64 ? 0 : static_cast<uint8_t>(62 - (k - 1));  // 62, 61, ... 1, 0, then 0 again
    Palette want = uniform_palette(v, v, v);
    want[0] = want[1] = want[2] = 0;
    EXPECT_EQ(palette_text(dac_writes[k - 1]), palette_text(want)) << "step " << k;
  }
  EXPECT_EQ(palette_text(dac_writes[64]), palette_text(file_palette));
}

TEST_F(QimLoadTest, FadeOutFromTheBlankPaletteWritesItSixtyFourTimes) {
  put_file("NEXT.QIM", qim_bytes(counting_palette(1), concat({kEnd, kEnd, kEnd, kEnd})));
  // With all 16 colours equal, register 0 and so the blank palette match the present DAC, and the
  // distance to fade is 0. The steps must still be written, so the fade keeps its number of
  // writes.
  set_dac(uniform_palette(10, 20, 30));
  log_dac_writes();
  load("next", 3);
  ASSERT_EQ(dac_writes.size(), 65u);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(palette_text(dac_writes[k]), palette_text(uniform_palette(10, 20, 30))) << "step " << k + 1;
  }
}

// Step k of a fade from s to t writes floor(s + k (t - s) / 64), for every s and t: mode 4 fades out from
// the present DAC to the blank colour t (DAC register 0) and back in from t to the file's palette.
TEST_F(QimLoadTest, FadesFollowTheFormulaForEveryStartAndTarget) {
  log_dac_writes();
  // The numerator equals (64 - k) * s + k * t and is never negative, so C++ division, which
  // truncates, is the floor here even when t is below s. For s = 63, t = 0, k = 1 it is 3969 / 64
  // = 62.
  auto step_value = [](int s, int t, int k) { return static_cast<uint8_t>((64 * s + k * (t - s)) / 64); };
  for (int t = 0; t < 64; ++t) {
    // One palette has too few components for all 64 values, so two overlapping halves are used:
    // starts 0 to 44 and 19 to 63, file values 0 to 47 and 16 to 63. Together they cover 0 to 63.
    for (int half = 0; half < 2; ++half) {
      // Components 3..47 start at s = 0..44 or 19..63; the file palette has all 48 values.
      Palette present{};
      Palette file_palette{};
      // Register 0 sets the blank colour, so its three components have to hold t and cannot be
      // used as start values.
      present[0] = present[1] = present[2] = static_cast<uint8_t>(t);
      for (size_t i = 3; i < 48; ++i) present[i] = static_cast<uint8_t>(i - 3 + (half ? 19 : 0));
      for (size_t i = 0; i < 48; ++i) file_palette[i] = static_cast<uint8_t>(i + (half ? 16 : 0));
      put_file("FADE.QIM", qim_bytes(file_palette, {}));  // a palette and no planes: only the DAC changes
      set_dac(present);
      dac_writes.clear();
      load("fade", 4);
      ASSERT_EQ(dac_writes.size(), 128u);
      for (int k = 1; k <= 64; ++k) {
        for (size_t i = 0; i < 48; ++i) {
          // Writes 0 to 63 are the fade-out, its step 64 reaching the blank colour exactly.
          ASSERT_EQ(dac_writes[k - 1][i], step_value(present[i], t, k))
              << "fade-out step " << k << " from " << int(present[i]) << " to " << t;
        }
      }
      for (int k = 1; k <= 63; ++k) {
        for (size_t i = 0; i < 48; ++i) {
          // The fade-in follows at once: step k is write 63 + k, so its 63 steps take writes 64 to
          // 126, and write 127 is the file's palette.
          ASSERT_EQ(dac_writes[63 + k][i], step_value(t, file_palette[i], k))
              << "fade-in step " << k << " from " << t << " to " << int(file_palette[i]);
        }
      }
      ASSERT_EQ(palette_text(dac_writes[127]), palette_text(file_palette));
    }
  }
}

// ---- DOS calls and memory --------------------------------------------------------------------------

TEST_F(QimLoadTest, ReadsSixteenKilobyteChunksFromAReadOnlyOpen) {
  struct ChunkCase {
    const char* what;
    std::function<Bytes()> file;
    std::vector<uint16_t> reads;  // CX of every INT 21h 3Fh call, 1 for FEOF's probe; none: by the size
  };
  const std::vector<ChunkCase> cases = {
      {"noise picture, nine full chunks and a short one",
       [] { return codec::encode_file(*picture_of(TestPictureKind::kNoise, 1)).bytes; },
       {}},
      {"the count of a run comes from the next chunk without an end-of-file probe",
       [] {
         // The planes hold 8191 + 2 + 1 + 3 = 8197 words, or 16394 bytes: a full chunk and 10
         // bytes. The marker ends the first chunk, so the 10 bytes are fetched straight away to
         // get its count, with no 1-byte read between.
         const Words p0 = concat({literals(kChunkWords - 1, 1), {codec::kOnesRun, 3}, kEnd});
         return qim_bytes(Palette{}, concat({p0, kEnd, kEnd, kEnd}));
       },
       {48, 1, 16384, 10}},
      {"a file that ends before its planes",
       [] { return qim_bytes(Palette{}, literals(10, 1)); },
       {48, 1, 20, 1}},
  };
  log_dos_calls();
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = c.file();
    put_file("CHUNKS.QIM", bytes);
    std::vector<uint16_t> want = c.reads;
    if (want.empty()) {
      // A file that ends with its fourth end marker and has no run marker at the end of a chunk.
      want.push_back(48);
      // Before each chunk comes one probe of a single byte, and the last request asks only for the
      // bytes that are left, not for 16384.
      for (size_t left = bytes.size() - 48; left > 0; left -= std::min<size_t>(left, 16384)) {
        want.push_back(1);
        want.push_back(static_cast<uint16_t>(std::min<size_t>(left, 16384)));
      }
      // One palette read and ten pairs of probe and chunk, which confirms that the noise picture
      // really has nine full chunks and a short one.
      ASSERT_EQ(want.size(), 21u);
    }
    dos_calls.clear();
    opened_names.clear();
    load("chunks", 0);
    const auto opens = dos_calls_with(0x3D);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].al(), 0) << "the picture is opened for reading only";
    EXPECT_EQ(opened_names, std::vector<std::string>{"chunks.qim"});
    std::vector<uint16_t> reads;
    // CX is the number of bytes asked for, so this compares the requests and not what DOS
    // delivered.
    for (const pc::Regs& r : dos_calls_with(0x3F)) reads.push_back(r.cx);
    EXPECT_EQ(reads, want);
    EXPECT_EQ(dos_calls_with(0x3E).size(), 1u) << "the file is closed once";
  }
}

TEST_F(QimLoadTest, NamesUpToSixtyFourCharactersWithTheExtensionReachDos) {
  log_dos_calls();
  // With the four characters of the extension these make names of 63, 64, 65 and 4: just below the
  // limit, at it, just past it, and an extension alone. Only the 65 must not reach an open call.
  for (const size_t length : {59u, 60u, 61u, 0u}) {
    SCOPED_TRACE("base name of " + std::to_string(length) + " characters");
    dos_calls.clear();
    opened_names.clear();
    load(std::string(length, 'A'), 0);
    EXPECT_EQ(dos_calls_with(0x3D).size(), length + 4 <= 64 ? 1u : 0u);
    EXPECT_EQ(dos_calls_with(0x3E).size(), 1u) << "FCLOSE(-1) still asks DOS and ignores the error";
    EXPECT_EQ(palette_text(dac()), palette_text(Palette{}));
  }
}

TEST_F(QimLoadTest, BuffersAreZeroFilledDosBlocksReleasedBeforeReturning) {
  const auto picture = picture_of(TestPictureKind::kFlat, 4);
  put_file("MEM.QIM", codec::encode_file(*picture).bytes);
  const auto chain_before = pc::dos_testing::walk_chain(m);
  dirty_free_memory();

  std::vector<std::vector<uint16_t>> sizes_during;  // paragraphs of the program's blocks, in chain order
  // The map mask is set while the decoded planes are being shown, when the loader still holds its
  // buffers, so the memory chain is looked at from inside the load.
  m.on_port_write(0x3C5, [&](uint8_t) {
    std::vector<uint16_t> sizes;
    const uint16_t owner = dos.current_psp();
    for (const auto& b : pc::dos_testing::walk_chain(m)) {
      // The block that starts at the PSP is the program itself and is owned by it too; it is left
      // out so that only memory the program allocated remains.
      if (b.owner == owner && b.mcb + 1 != owner) sizes.push_back(b.size_paras);
    }
    sizes_during.push_back(sizes);
  });
  log_dos_calls();
  load("mem", 4);

  ASSERT_EQ(sizes_during.size(), 4u);
  // Past the program's environment: PlaneBuffer (19201 words), FilePalette, ReadBuffer, BlankPalette
  // (25 words each but the chunk of 8192), FadeLevel and FadeStep (48 singles).
  const std::vector<uint16_t> buffers(sizes_during[0].end() - std::min<size_t>(6, sizes_during[0].size()),
                                      sizes_during[0].end());
  // Sizes round up to 16-byte paragraphs: 19201 words are 38402 bytes, so 2401; 25 words are 50
  // bytes, so 4; 8192 words are exactly 1024; 48 singles of 4 bytes are 192 bytes, so 12.
  EXPECT_EQ(buffers, (std::vector<uint16_t>{2401, 4, 1024, 4, 12, 12}));
  expect_planes(Picture{}, *picture, 4);
  EXPECT_EQ(palette_text(dac()), palette_text(picture->palette));

  const auto allocs = dos_calls_with(0x48);
  const auto frees = dos_calls_with(0x49);
  EXPECT_EQ(allocs.size(), 6u);
  EXPECT_EQ(frees.size(), 6u);
  const auto chain_after = pc::dos_testing::walk_chain(m);
  pc::dos_testing::expect_sound_chain(chain_after);
  ASSERT_EQ(chain_after.size(), chain_before.size());
  // Equal numbers of allocations and frees do not show that the right blocks were freed. Position,
  // owner and size of each block must match, which also means that free space has been joined
  // together again.
  for (size_t i = 0; i < chain_after.size(); ++i) {
    EXPECT_EQ(chain_after[i].mcb, chain_before[i].mcb);
    EXPECT_EQ(chain_after[i].owner, chain_before[i].owner);
    EXPECT_EQ(chain_after[i].size_paras, chain_before[i].size_paras);
  }
}

TEST_F(QimLoadTest, WithoutMemoryForItsBuffersALoadChangesNothing) {
  const auto before = picture_of(TestPictureKind::kDithered, 2);
  put_file("NEXT.QIM", codec::encode_file(*picture_of(TestPictureKind::kFlat, 2)).bytes);
  // Paragraphs free: none; PlaneBuffer and FilePalette only; those and ReadBuffer; all but the fade tables.
  const std::vector<uint16_t> free_paras = {0, 2401 + 1 + 4 + 1 + 100, 2401 + 1 + 4 + 1 + 1024 + 1 + 2,
                                            2401 + 1 + 4 + 1 + 1024 + 1 + 4 + 1 + 12 + 1 + 5};
  const auto chain_before = pc::dos_testing::walk_chain(m);
  log_dac_writes();
  // Each sum counts one more paragraph per block for its control block. The last one leaves 5
  // paragraphs where FadeStep needs 12, so the load fails at its final buffer with the others
  // already allocated.
  for (const uint16_t paras : free_paras) {
    SCOPED_TRACE(std::to_string(paras) + " paragraphs free");
    show(*before);
    dac_writes.clear();
    // QIMLOAD is called inside with_free_memory because the shortage has to exist while the
    // program is running. Mode 4 would write the DAC 128 times if it went ahead.
    run([&](Library& lib) { with_free_memory(paras, [&] { lib.image.QIMLOAD("next", 4); }); });
    // No write at all means that the buffers are obtained before the first fade step, so a failed
    // load does not leave the screen half faded.
    EXPECT_TRUE(dac_writes.empty());
    expect_planes(*before, Picture{}, 0);
    EXPECT_EQ(palette_text(dac()), palette_text(before->palette));
    const auto chain_after = pc::dos_testing::walk_chain(m);
    ASSERT_EQ(chain_after.size(), chain_before.size()) << "the buffers that were had are released";
  }
}

}  // namespace
}  // namespace qim::lib::testing
