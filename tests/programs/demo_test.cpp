// QIMDEMO run headless on the virtual PC with key scripts: the sprite capture, the order of the pictures
// and their palette transitions read from the DAC writes, the animation against a screen composed from
// the frames, the colour cycling step by step (also across midnight), the two fades, and the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "demo/qimdemo.h"
#include "lib/fade.h"
#include "lib/pcx/pcx_decode.h"
#include "tests/programs/program_run_fixture.h"

namespace qim::test {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRestY = 276;
constexpr int kLeftColumn = 72;
constexpr int kRightColumn = 512;
constexpr uint8_t kCycledZero = 0x99;

// Colour numbers of a whole screen, row by row.
using Pixels = std::vector<uint8_t>;

Pixels pixels_of(const codec::Picture& picture) {
  std::array<std::array<uint8_t, codec::kPlaneBytes>, 4> bytes{};
  for (int p = 0; p < 4; ++p) codec::plane_to_bytes(picture.planes[p], bytes[p]);
  Pixels out(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < out.size(); ++i) {
    int c = 0;
    for (int p = 0; p < 4; ++p) c |= ((bytes[p][i / 8] >> (7 - i % 8)) & 1) << p;
    out[i] = static_cast<uint8_t>(c);
  }
  return out;
}

std::string first_difference(const Pixels& got, const Pixels& want) {
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      std::ostringstream s;
      s << "pixel " << i % kWidth << "," << i / kWidth << " is colour " << int{got[i]} << ", expected "
        << int{want[i]};
      return s.str();
    }
  }
  return "";
}

// The stages of one animation run: (frame, d) puts, in order.
struct Put {
  int frame;
  int d;
};
const std::vector<Put> kRunPuts = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 3}, {5, 3}, {6, 3},
                                   {7, 4}, {8, 5}, {9, 6}, {8, 6}, {7, 5}, {6, 5}, {5, 4},
                                   {4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}};

// One DAC block write: first register, count and the bytes sent.
struct DacWrite {
  uint16_t first{0};
  uint16_t count{0};
  Bytes bytes;
  bool operator==(const DacWrite&) const = default;
};

std::string text_of(const DacWrite& w) {
  std::ostringstream s;
  s << "[" << w.first << "+" << w.count << ":";
  for (uint8_t b : w.bytes) s << " " << int{b};
  s << "]";
  return s.str();
}

// A palette as text, for messages that show every byte (ostream: GCC 12 misreads long string sums).
std::string colours_text(const codec::Palette& p) {
  std::ostringstream s;
  for (size_t i = 0; i < p.size(); ++i) s << (i ? " " : "") << int{p[i]};
  return s.str();
}

Bytes bytes_of(const codec::Palette& p) {
  return Bytes(p.begin(), p.end());
}

codec::Palette uniform(const codec::Palette& p) {
  codec::Palette out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = p[i % 3];
  return out;
}

// The DAC writes of a 64-step fade from `from` to `to` (steps first..last), as the image library makes them.
std::vector<DacWrite> fade_writes(const codec::Palette& from, const codec::Palette& to, int first, int last) {
  std::vector<DacWrite> out;
  for (int k = first; k <= last; ++k) {
    Bytes b(48);
    for (size_t i = 0; i < 48; ++i) b[i] = lib::fade_value(from[i], to[i], k);
    out.push_back({0, 16, b});
  }
  return out;
}

class DemoTest : public ProgramRunTest {
 protected:
  DemoTest() {
    for (int n = 1; n <= 8; ++n) pictures[n] = test_picture(10 * n);
  }

  void put_pictures() {
    for (int n = 1; n <= 8; ++n) put_file("QIMDEMO" + std::to_string(n) + ".QIM", qim_file(pictures[n]));
  }
  int show(std::string_view keys) { return run("QIMDEMO", keys); }

  // Read past the machine's accessors: a read of the tick count through them that finds it unchanged is
  // a clock poll and would move the clock.
  uint32_t ticks() {
    const uint8_t* t = pc.m.ram() + (uint32_t{pc::bda::kSegment} << 4) + pc::bda::kTickCount;
    return t[0] | (t[1] << 8) | (t[2] << 16) | (uint32_t{t[3]} << 24);
  }

  // Every DAC block write of the run, with the tick count when it was made.
  void log_dac() {
    watch(0x10);
    watch(0x16);
    watch(0x21);
    on_call = [this](const Call& c) {
      if (c.vector == 0x10 && c.in.ax == 0x1012) {
        dac_writes.push_back({c.in.bx, c.in.cx, c.block});
        dac_ticks.push_back(ticks());
        dac_before.push_back(dac());
      }
      if (c.vector == 0x16 && c.in.ah() == kKeyTest) {
        poll_ticks.push_back(ticks());
        poll_ns.push_back(c.at_ns);
      }
      if (c.vector == 0x21) dos_ticks.push_back({poll_ticks.size(), ticks()});
      if (c.vector == 0x21 && c.in.ah() == 0x3D) {
        std::string name = c.name;
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        opened.push_back(name);
        if (at_open.contains(name)) at_open[name]();
      }
    };
  }

  // The picture n's rectangle of frame k, as colour numbers.
  uint8_t frame_pixel(int k, int x, int y) const {
    return title_pixels[static_cast<size_t>(420 + y) * kWidth + static_cast<size_t>(72 + 50 * k + x)];
  }

  // Picture 7 with `runs` animation runs played on it, alternating from the left column.
  Pixels stage_after(int runs) const {
    Pixels screen = pixels_of(pictures[7]);
    for (int r = 0; r < runs; ++r) {
      const int x0 = r % 2 == 0 ? kLeftColumn : kRightColumn;
      for (const Put& put : kRunPuts) {
        for (int y = 0; y < demo::kSpriteHeight; ++y) {
          for (int x = 0; x < demo::kSpriteWidth; ++x) {
            screen[static_cast<size_t>(kRestY - put.d + y) * kWidth + static_cast<size_t>(x0 + x)] =
                frame_pixel(put.frame, x, y);
          }
        }
      }
    }
    return screen;
  }

  Pixels screen_pixels() const { return pixels_of(screen()); }

  // The colour numbers of SpriteFrame k as the console's capture layout holds them.
  std::vector<uint8_t> sprite_frame(int k) {
    const uint16_t seg = static_cast<uint16_t>(pc.dos.current_psp() + pc::psp::kParas);
    const auto off = static_cast<uint16_t>(demo::kSpriteFrameOffset + k * demo::kSpriteFrameBytes);
    EXPECT_EQ(pc.m.read16(seg, off), demo::kSpriteWidth) << "frame " << k;
    EXPECT_EQ(pc.m.read16(seg, off + 2), demo::kSpriteHeight) << "frame " << k;
    constexpr int kRowBytes = (demo::kSpriteWidth + 7) / 8;
    std::vector<uint8_t> out;
    for (int y = 0; y < demo::kSpriteHeight; ++y) {
      for (int x = 0; x < demo::kSpriteWidth; ++x) {
        int c = 0;
        for (int p = 0; p < 4; ++p) {
          const uint8_t b = pc.m.read8(seg, static_cast<uint16_t>(off + 4 + (y * 4 + p) * kRowBytes + x / 8));
          c |= ((b >> (7 - x % 8)) & 1) << p;
        }
        out.push_back(static_cast<uint8_t>(c));
      }
    }
    return out;
  }

  // On the heap: a fixture megabytes long puts its parameter base beyond what UBSan can check.
  std::vector<codec::Picture> pictures = std::vector<codec::Picture>(9);
  Pixels title_pixels;
  std::vector<DacWrite> dac_writes;
  std::vector<uint32_t> dac_ticks;
  std::vector<codec::Palette> dac_before;              // the DAC just before each write
  std::vector<uint32_t> poll_ticks;                    // tick count at each keyboard status call
  std::vector<uint64_t> poll_ns;                       // and its time
  std::vector<std::pair<size_t, uint32_t>> dos_ticks;  // keyboard status calls so far and the tick count
  std::vector<std::string> opened;
  std::map<std::string, std::function<void()>> at_open;
};

const std::vector<std::string> kShowOrder = {"QIMDEMO1.QIM", "QIMDEMO2.QIM", "QIMDEMO8.QIM", "QIMDEMO3.QIM",
                                             "QIMDEMO4.QIM", "QIMDEMO5.QIM", "QIMDEMO7.QIM", "QIMDEMO6.QIM"};

// ---- the capture --------------------------------------------------------------------------------------

TEST_F(DemoTest, TenCapturesAreTheTitlesRectanglesThenTheScreenIsColourZeroInItsColours) {
  put_pictures();
  title_pixels = pixels_of(pictures[1]);
  log_dac();
  bool checked = false;
  at_open["QIMDEMO2.QIM"] = [&] {
    checked = true;
    for (int k = 0; k < demo::kSpriteFrames; ++k) {
      const std::vector<uint8_t> got = sprite_frame(k);
      for (int y = 0; y < demo::kSpriteHeight; ++y) {
        for (int x = 0; x < demo::kSpriteWidth; ++x) {
          ASSERT_EQ(got[static_cast<size_t>(y * demo::kSpriteWidth + x)], frame_pixel(k, x, y))
              << "SpriteFrame " << k << " pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(first_difference(screen_pixels(), Pixels(kWidth * kHeight, 0)), "")
        << "the screen is not cleared";
    EXPECT_EQ(colours_text(dac()), colours_text(pictures[1].palette)) << "the clear touched the palette";
  };
  EXPECT_EQ(show("xxxxxxx"), 0);
  EXPECT_TRUE(checked);
}

// ---- the order of the pictures and the DAC writes of the whole show ---------------------------------------

TEST_F(DemoTest, SevenKeysShowThePicturesInOrderWithTheirTransitionsAndEndInTextMode) {
  put_pictures();
  log_dac();
  ASSERT_EQ(show("xxxxxxx"), 0);
  EXPECT_EQ(opened, kShowOrder);
  EXPECT_EQ(keys_left, 0u);
  EXPECT_EQ(bios_video_mode(), 0x03);

  // The whole log, built from what each step must write.
  std::vector<DacWrite> want;
  codec::Palette now = kDefaultColours;
  auto append = [&](const std::vector<DacWrite>& w) { want.insert(want.end(), w.begin(), w.end()); };
  auto write16 = [&](const codec::Palette& p) {
    want.push_back({0, 16, bytes_of(p)});
    now = p;
  };
  auto load = [&](int n, int mode) {
    const codec::Palette& file = pictures[n].palette;
    const codec::Palette blank = uniform(now);
    if (mode == 1 || mode == 2) want.push_back({0, 16, bytes_of(blank)});
    if (mode == 3 || mode == 4) append(fade_writes(now, blank, 1, 64));
    if (mode == 2 || mode == 4) append(fade_writes(blank, file, 1, 63));
    write16(file);
  };
  write16(kDefaultColours);  // the mode set's default palette
  load(1, 1);
  load(2, 2);
  load(8, 3);
  // The key for the cycling comes at its first look: one step (registers 6 to 14 in their own colours),
  // then copy 0 with colour 0's red and green at 0.
  want.push_back({6, 9, Bytes(pictures[8].palette.begin() + 18, pictures[8].palette.begin() + 45)});
  codec::Palette restored = pictures[8].palette;
  restored[0] = restored[1] = 0;
  write16(restored);
  load(3, 4);
  load(4, 4);
  load(5, 2);
  load(7, 4);
  load(6, 3);
  append(fade_writes(pictures[6].palette, uniform(pictures[6].palette), 1, 64));
  append(fade_writes(uniform(pictures[6].palette), codec::Palette{}, 1, 64));
  write16(kDefaultColours);  // the palette reset before text mode

  ASSERT_EQ(dac_writes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(text_of(dac_writes[i]), text_of(want[i])) << "DAC write " << i;
  }
}

// ---- the animation ----------------------------------------------------------------------------------------

struct AnimationCase {
  const char* name;
  std::string keys;  // the five keys before the animation, then how the sixth comes
  int runs;          // the runs played
};

void PrintTo(const AnimationCase& c, std::ostream* os) {
  *os << c.name;
}

class AnimationCases : public DemoTest, public ::testing::WithParamInterface<AnimationCase> {};

TEST_P(AnimationCases, RunsAlternateFromTheLeftElevenTicksEachAndEndAtRest) {
  put_pictures();
  title_pixels = pixels_of(pictures[1]);
  log_dac();
  size_t polls_before = 0;
  uint32_t start_tick = 0;
  at_open["QIMDEMO7.QIM"] = [&] { polls_before = poll_ticks.size(); };
  std::vector<uint32_t> anim_polls;
  Pixels at_end;
  at_open["QIMDEMO6.QIM"] = [&] {
    anim_polls.assign(poll_ticks.begin() + static_cast<std::ptrdiff_t>(polls_before), poll_ticks.end());
    at_end = screen_pixels();
  };
  ASSERT_EQ(show(GetParam().keys + "x"), 0);
  // The loader's last DOS call (the release of its buffers) comes just before the first run.
  for (const auto& [polls, tick] : dos_ticks) {
    if (polls == polls_before) start_tick = tick;
  }
  // One look at the keyboard after each run; the last one found the key.
  ASSERT_GE(anim_polls.size(), 2u);
  const int runs = static_cast<int>(anim_polls.size());
  EXPECT_EQ(runs, GetParam().runs);
  EXPECT_LE(anim_polls[0] - start_tick, 11u) << "the first run";
  EXPECT_GE(anim_polls[0] - start_tick, 10u) << "the first run";
  for (int r = 1; r < runs; ++r) EXPECT_EQ(anim_polls[r] - anim_polls[r - 1], 11u) << "run " << r + 1;
  // The sixth key was typed before the last look and after the one before it: noticed only at a run's end.
  ASSERT_EQ(typed_ns.size(), 7u);
  const size_t last_poll = polls_before + anim_polls.size() - 1;
  EXPECT_GE(typed_ns[5], poll_ns[last_poll - 1]) << "the key came before the last run";
  EXPECT_LT(typed_ns[5], poll_ns[last_poll]);
  EXPECT_EQ(first_difference(at_end, stage_after(runs)), "") << runs << " runs";
}

INSTANTIATE_TEST_SUITE_P(
    Demo, AnimationCases,
    ::testing::Values(
        // Typed at the first look, after run 1: seen at the end of run 2.
        AnimationCase{"KeyAtTheFirstLook", "xxxxxx", 2},
        // Typed seconds after the fifth key: after the load of picture 7, in whatever run it falls.
        AnimationCase{"KeyDuringARun", "xxxxx{wait:2.8}x", 3},
        AnimationCase{"KeyLater", "xxxxx{wait:3.4}x", 4}),
    [](const ::testing::TestParamInfo<AnimationCase>& info) { return std::string(info.param.name); });

// ---- the colour cycling -------------------------------------------------------------------------------

// The bytes that step k of CycleColors(6, 14, 5) sends: table entries j to j + 8 for j = 6 + k mod 16,
// entry e being register e mod 16 as read, colour 0 with red and green 0x99.
Bytes cycle_step(const codec::Palette& p, int k) {
  Bytes b;
  const int j = 6 + k % 16;
  for (int e = j; e < j + 9; ++e) {
    const int reg = e % 16;
    b.push_back(reg == 0 ? kCycledZero : p[3 * reg]);
    b.push_back(reg == 0 ? kCycledZero : p[3 * reg + 1]);
    b.push_back(p[3 * reg + 2]);
  }
  return b;
}

struct CyclingCase {
  const char* name;
  bool near_midnight;  // the tick count is set five ticks before midnight at the first step
};

void PrintTo(const CyclingCase& c, std::ostream* os) {
  *os << c.name;
}

class CyclingCases : public DemoTest, public ::testing::WithParamInterface<CyclingCase> {};

TEST_P(CyclingCases, OneStepATickThroughTheThreeCopiesThenCopyZeroComesBack) {
  put_pictures();
  log_dac();
  const codec::Palette& p = pictures[8].palette;
  bool moved = false;
  auto logged = on_call;
  on_call = [&](const Call& c) {
    if (GetParam().near_midnight && !moved && c.vector == 0x10 && c.in.ax == 0x1012 && c.in.cx == 9) {
      pc.m.write32(pc::bda::kSegment, pc::bda::kTickCount, pc::bda::kTicksPerDay - 5);
      moved = true;
    }
    logged(c);
  };
  // The key that ends the cycling comes 4.9 seconds after the one that ended the first picture.
  ASSERT_EQ(show("x{wait:4.9}xxxxxx"), 0);

  std::vector<size_t> steps;
  for (size_t i = 0; i < dac_writes.size(); ++i) {
    if (dac_writes[i].first == 6 && dac_writes[i].count == 9) steps.push_back(i);
  }
  ASSERT_GE(steps.size(), 20u) << "more than one cycle of 16 steps";
  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    EXPECT_EQ(text_of(dac_writes[steps[k]]), text_of({6, 9, cycle_step(p, static_cast<int>(k))}));
    if (k > 0) {
      EXPECT_EQ(steps[k], steps[k - 1] + 1) << "nothing else is written while the colours cycle";
      EXPECT_EQ(
          (dac_ticks[steps[k]] + pc::bda::kTicksPerDay - dac_ticks[steps[k - 1]]) % pc::bda::kTicksPerDay, 1u)
          << "one step a tick";
    }
    // What the DAC shows after a step: registers 0 to 5 and 15 stay put, 6 to 14 show the colours of
    // registers (r + k) mod 16, colour 0 as red 25, green 25 and its blue.
    const codec::Palette& shown = dac_before[steps[k] + 1];
    for (int r = 0; r < 16; ++r) {
      int from = r;
      if (r >= 6 && r <= 14) from = (r + static_cast<int>(k)) % 16;
      const int red = from == 0 && r != 0 ? 25 : p[3 * from];
      const int green = from == 0 && r != 0 ? 25 : p[3 * from + 1];
      ASSERT_EQ(shown[3 * r], red) << "register " << r;
      ASSERT_EQ(shown[3 * r + 1], green) << "register " << r;
      ASSERT_EQ(shown[3 * r + 2], p[3 * from + 2]) << "register " << r;
    }
  }
  codec::Palette restored = p;
  restored[0] = restored[1] = 0;
  EXPECT_EQ(text_of(dac_writes[steps.back() + 1]), text_of({0, 16, bytes_of(restored)}))
      << "copy 0 with colour 0's red and green at 0";
  if (GetParam().near_midnight) {
    EXPECT_TRUE(moved);
    EXPECT_LT(dac_ticks[steps.back()], 100u) << "the cycling went on past midnight";
  }
}

INSTANTIATE_TEST_SUITE_P(Demo, CyclingCases,
                         ::testing::Values(CyclingCase{"DuringTheDay", false},
                                           // A step whose wait starts at the day's last tick ends at
                                           // midnight, when the time of day starts again from 0.
                                           CyclingCase{"AcrossMidnight", true}),
                         [](const ::testing::TestParamInfo<CyclingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DemoTest, AKeyWaitingWhenTheCyclingBeginsEndsItWithOneWriteOfCopyZero) {
  put_pictures();
  log_dac();
  // The second key comes during the load of the cycling picture.
  ASSERT_EQ(show("x{wait:0.3}xxxxxx"), 0);
  size_t arrived = 0;
  for (size_t i = 0; i < dac_writes.size(); ++i) {
    EXPECT_FALSE(dac_writes[i].count == 9) << "a cycling step was written";
    if (dac_writes[i].bytes == bytes_of(pictures[8].palette)) arrived = i;
  }
  ASSERT_GT(arrived, 0u);
  codec::Palette restored = pictures[8].palette;
  restored[0] = restored[1] = 0;
  EXPECT_EQ(text_of(dac_writes[arrived + 1]), text_of({0, 16, bytes_of(restored)}));
  // Then the fade-out of the next load starts from the restored colours.
  EXPECT_EQ(text_of(dac_writes[arrived + 2]), text_of(fade_writes(restored, uniform(restored), 1, 1)[0]));
}

// ---- the fades --------------------------------------------------------------------------------------------

TEST_F(DemoTest, TheClosingFadesClimbAndFallByOneSixtyFourthOfTheDistance) {
  put_pictures();
  // Colour 0 is red 40, green 63; colour 1 has red 10, climbing to 40, then falling to 0 with the rest.
  pictures[6].palette = test_palette(3);
  pictures[6].palette[0] = 40;
  pictures[6].palette[1] = 63;
  pictures[6].palette[3] = 10;
  put_file("QIMDEMO6.QIM", qim_file(pictures[6]));
  log_dac();
  ASSERT_EQ(show("xxxxxxx"), 0);
  size_t shown = 0;
  for (size_t i = 0; i < dac_writes.size(); ++i) {
    if (dac_writes[i].bytes == bytes_of(pictures[6].palette)) shown = i;
  }
  ASSERT_EQ(dac_writes.size(), shown + 64 + 64 + 2) << "64 writes each, then the palette reset";
  const auto to_background = [&](int step) { return dac_writes[shown + static_cast<size_t>(step)].bytes; };
  const auto to_black = [&](int step) { return dac_writes[shown + 64 + static_cast<size_t>(step)].bytes; };
  struct Expect {
    const char* what;
    Bytes bytes;
    size_t at;
    int value;
  };
  const std::vector<Expect> cases = {
      {"red of colour 1 towards 40, step 1", to_background(1), 3, 10},
      {"step 3", to_background(3), 3, 11},
      {"step 64", to_background(64), 3, 40},
      {"green of colour 5 towards 63, step 64", to_background(64), 16, 63},
      {"green at 63 to black, step 1", to_black(1), 1, 62},
      {"step 32", to_black(32), 1, 31},
      {"step 64", to_black(64), 1, 0},
  };
  for (const Expect& e : cases) EXPECT_EQ(e.bytes[e.at], e.value) << e.what;
  const Bytes background = to_background(64);
  EXPECT_EQ(background, bytes_of(uniform(pictures[6].palette)))
      << "the background fade ends with every colour equal to colour 0";
  EXPECT_EQ(to_black(64), Bytes(48, 0)) << "the fade to black ends black";
}

// ---- keys -------------------------------------------------------------------------------------------------

TEST_F(DemoTest, KeysTypedAheadSkipTheStepsOneByOne) {
  put_pictures();
  title_pixels = pixels_of(pictures[1]);
  log_dac();
  Pixels stage;
  at_open["QIMDEMO6.QIM"] = [&] { stage = screen_pixels(); };
  // The script starts at the first look of the first step: one key then, six more during the next load.
  ASSERT_EQ(show("{wait:0.01}a{wait:0.01}b{wait:0.01}c{wait:0.01}d{wait:0.01}e{wait:0.01}f{wait:0.01}g"), 0);
  EXPECT_EQ(opened, kShowOrder);
  EXPECT_EQ(calls_of(0x16, kKeyTake).size(), 7u) << "seven keys taken";
  EXPECT_EQ(keys_left, 0u);
  // From the first key on every step finds its key at the first look, the animation after one run.
  std::vector<Call> looks;
  for (const Call& c : calls) {
    if (c.vector == 0x16 && c.in.ah() == kKeyTest && (c.key_waiting || !looks.empty())) looks.push_back(c);
  }
  ASSERT_EQ(looks.size(), 7u);
  for (const Call& c : looks) EXPECT_TRUE(c.key_waiting) << "a step looked twice";
  EXPECT_EQ(first_difference(stage, stage_after(1)), "") << "the animation plays one whole run";
}

class DemoEnhancedKeys : public DemoTest, public ::testing::WithParamInterface<std::string> {};

// Seven keys of the enhanced keyboard end the seven waits: the three that wait for a key alone, the
// cycling and the animation, which look for one between their steps, and the last picture's.
TEST_P(DemoEnhancedKeys, EndEveryWaitOfTheShow) {
  put_pictures();
  log_dac();
  std::string keys;
  for (int i = 0; i < 7; ++i) keys += GetParam();
  ASSERT_EQ(show(keys), 0) << "a wait went on after " << GetParam();
  EXPECT_EQ(opened, kShowOrder);
  EXPECT_EQ(keys_left, 0u);
  EXPECT_EQ(calls_of(0x16, kKeyTake).size(), 7u) << "seven keys taken";
  EXPECT_EQ(bios_video_mode(), 0x03);
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoEnhancedKeys, ::testing::ValuesIn(kEnhancedKeys), key_test_name);

TEST_F(DemoTest, WithoutItsPicturesTheShowStillTakesSevenKeysAndEndsWithCodeZero) {
  EXPECT_EQ(show("xxxxxx"), front::kStatusScriptUsedUp) << "six keys are not enough";
  EXPECT_EQ(show("xxxxxxx"), 0);
  EXPECT_EQ(keys_left, 0u);
  EXPECT_EQ(bios_video_mode(), 0x03);
  EXPECT_EQ(colours_text(dac()), colours_text(kDefaultColours));
}

// ---- the show's own pictures ------------------------------------------------------------------------------

// Colour numbers of a PCX file of the repository as the converter draws it.
Pixels pcx_pixels(const std::string& name, pcx::Palette& palette) {
  const char* source_dir = std::getenv("QIM_SOURCE_DIR");
  const fs::path path = fs::path(source_dir ? source_dir : QIM_SOURCE_DIR) / "demo" / "pictures" / name;
  std::ifstream in(path, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(pcx::check_header(file).ok()) << pcx::check_header(file).for_file(name);
  const pcx::Picture picture = pcx::decode(file);
  palette = picture.palette;
  Pixels out(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < out.size(); ++i) {
    int c = 0;
    for (int p = 0; p < 4; ++p) c |= ((picture.plane(p)[i / 8] >> (7 - i % 8)) & 1) << p;
    out[i] = static_cast<uint8_t>(c);
  }
  return out;
}

TEST(DemoPictures, TheFramesBackgroundIsTheStagesNicheAndTheTunnelCyclesOnlyItsRings) {
  pcx::Palette title_palette{};
  pcx::Palette stage_palette{};
  pcx::Palette tunnel_palette{};
  const Pixels title = pcx_pixels("QIMDEMO1.PCX", title_palette);
  const Pixels stage = pcx_pixels("QIMDEMO7.PCX", stage_palette);
  const Pixels tunnel = pcx_pixels("QIMDEMO8.PCX", tunnel_palette);
  for (int n : {2, 3, 4, 5, 6}) {
    pcx::Palette ignored{};
    pcx_pixels("QIMDEMO" + std::to_string(n) + ".PCX", ignored);
  }
  EXPECT_EQ(title_palette, stage_palette) << "the frames are shown in the stage's colours";

  // Every frame's edge is one background colour, and the stage shows that colour wherever the frames
  // go (6 pixels above the rest position included): a put rectangle and the rows it leaves behind blend.
  const uint8_t background = title[static_cast<size_t>(420) * kWidth + 72];
  for (int k = 0; k < 10; ++k) {
    for (int y = 0; y < 59; ++y) {
      for (int x : {0, 40}) {
        ASSERT_EQ(title[static_cast<size_t>(420 + y) * kWidth + static_cast<size_t>(72 + 50 * k + x)],
                  background)
            << "frame " << k << " edge at " << x << "," << y;
      }
    }
    // Frames 2 to 9 are put higher than the one before them: their lowest rows are what stays behind.
    for (int y = 56; y < 59 && k >= 2; ++y) {
      for (int x = 0; x < 41; ++x) {
        ASSERT_EQ(title[static_cast<size_t>(420 + y) * kWidth + static_cast<size_t>(72 + 50 * k + x)],
                  background)
            << "frame " << k << " at " << x << "," << y;
      }
    }
  }
  for (int column : {kLeftColumn, kRightColumn}) {
    for (int y = kRestY - 6; y < kRestY + 59; ++y) {
      for (int x = column; x < column + 41; ++x) {
        ASSERT_EQ(stage[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)], background)
            << "the stage at " << x << "," << y;
      }
    }
    // Something to stand on right below the rest position.
    EXPECT_NE(stage[static_cast<size_t>(kRestY + 59) * kWidth + static_cast<size_t>(column + 20)],
              background);
  }

  // The tunnel: rings in colours 6 to 14 between the two bands, the bands in the colours that stay put.
  std::set<int> ring_colours;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int c = tunnel[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
      if (y >= 46 && y < kHeight - 46) {
        ASSERT_TRUE(c >= 6 && c <= 14) << "colour " << c << " at " << x << "," << y;
        ring_colours.insert(c);
      } else {
        ASSERT_TRUE(c <= 5 || c == 15) << "colour " << c << " at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(ring_colours.size(), 9u) << "every one of the nine rings shows";
}

}  // namespace
}  // namespace qim::test
