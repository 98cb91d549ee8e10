// QIMGRAB under load: CTRL/ENTER pressed 1000 times at random moments of emulated time while a foreground
// program works with DOS files and reads typed keys by three different waits. The user of this test
// types the foreground's keys only while no capture runs (keys typed during a capture are the capture's,
// by design); the hotkeys come whenever their moment comes, also in DOS calls and during captures.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <set>

#include "tests/programs/grabber_fixture.h"

namespace qim::test {
namespace {

// Runs the resident grabber and a busy foreground program in one emulated session and checks what
// is left afterwards. The test body puts the hotkeys on the machine's clock and starts the
// session; from then on the worker runs, and the machine calls the host object while it is idle.
// The host types the letters, later the removal keys and last the "q" that ends the worker. Worker
// and host note what they did in lists of the fixture, which the test body compares with the
// captures, the vectors, the arena and the tones once the session is over.
constexpr int kHotkeys = 1000;
constexpr int kForegroundKeys = 400;
// 600 s for 400 letters puts at least 1.5 s between two of them, while 1000 hotkeys average one in
// 0.6 s, so letters and captures keep meeting.
constexpr uint64_t kSpanNs = 600 * pc::kNsPerSecond;
constexpr uint64_t kStartNs = 2 * pc::kNsPerSecond;
constexpr uint16_t kWorkBytes = 16384;

// Bands of solid words with a few noisy rows: small captures, runs and literals both.
codec::Picture work_picture() {
  codec::Picture picture;
  for (int p = 0; p < 4; ++p) {
    for (size_t j = 0; j < codec::kPlaneWords; ++j) {
      const size_t row = j / 40;
      const uint16_t noise = static_cast<uint16_t>((j * 2654435761u) >> 7);
      // Row 25 gives 25 / 20 = 1, so plane 2 gets 3 % 3 == 0 and solid ones, plane 0 zeros. Rows
      // 0, 60 and so on to 420 carry the noise. Nothing here is random: the test body builds the
      // picture a second time and expects the same planes.
      picture.planes[p][j] =
          row % 60 == 0 ? codec::mend_marker_word(noise) : ((row / 20 + p) % 3 == 0 ? 0xFFFF : 0x0000);
    }
  }
  return picture;
}

class GrabberLoadTest : public GrabberTest {
 protected:
  GrabberLoadTest() {
    programs.add("WORKER", 0x800, [this] {
      return std::make_unique<pc::dos_testing::TestProgram>([this](pc::Process& p) { work(p); });
    });
  }

  // Reads keys until "q"; after each one, writes a file, reads it back and deletes it, then shows the
  // key's palette in one DAC block write.
  void work(pc::Process& p) {
    pc::Machine& m = p.machine();
    const uint16_t seg = p.data_segment();
    pc::dos_testing::put_asciiz(m, {seg, 0}, "SUB");
    Regs cd{.ax = 0x3B00, .dx = 0, .ds = seg};
    m.int86(0x21, cd);
    // A failed ASSERT returns from work alone: the worker ends and the test body goes on to its
    // own checks.
    ASSERT_FALSE(cd.carry());
    codec::Picture picture = work_picture();
    picture.palette = test_palette(0);
    set_picture(m, picture);
    shown_palettes.insert(picture.palette);
    pc::dos_testing::put_asciiz(m, {seg, 0x10}, "WORK.TMP");
    // The buffer starts at byte 1000h of the data segment, above the two names at 0 and 10h and
    // the 48 palette bytes at FC0h, so filling it leaves them whole.
    const uint16_t buffer = static_cast<uint16_t>(seg + 0x100);
    for (int n = 1;; ++n) {
      const char* methods[] = {"B00", "D08", "P01"};
      // The first key uses methods[1]. With 3 methods and 25 letters, which share no factor, 75
      // keys bring each letter to each wait.
      const uint16_t w = read_key(m, methods[n % 3]);
      // Stored before the test for "q", which is why this list ends one longer than typed_keys.
      foreground_keys.push_back(w);
      if ((w & 0xFF) == 'q') return;

      m.fill(buffer, 0, static_cast<uint8_t>(n), kWorkBytes);
      Regs create{.ax = 0x3C00, .cx = 0, .dx = 0x10, .ds = seg};
      m.int86(0x21, create);
      ASSERT_FALSE(create.carry());
      Regs write{.ax = 0x4000, .bx = create.ax, .cx = kWorkBytes, .dx = 0, .ds = buffer};
      m.int86(0x21, write);
      // The write left the file position at 16384; without the seek the read would start at the
      // end of the file and return 0 bytes.
      Regs seek{.ax = 0x4200, .bx = create.ax, .cx = 0, .dx = 0};
      m.int86(0x21, seek);
      m.fill(buffer, 0, 0, kWorkBytes);
      Regs read{.ax = 0x3F00, .bx = create.ax, .cx = kWorkBytes, .dx = 0, .ds = buffer};
      m.int86(0x21, read);
      EXPECT_EQ(read.ax, kWorkBytes);
      EXPECT_EQ(m.read8(buffer, kWorkBytes - 1), static_cast<uint8_t>(n));
      Regs close{.ax = 0x3E00, .bx = create.ax};
      m.int86(0x21, close);
      // WORK.TMP must be gone at the end, since the test body accepts nothing in SUB but names
      // that begin with QIM.
      Regs erase{.ax = 0x4100, .dx = 0x10, .ds = seg};
      m.int86(0x21, erase);

      const codec::Palette palette = test_palette(n);
      m.write_block(seg, 0x100 * 16 - 0x40, palette);
      shown_palettes.insert(palette);
      // The 16 colours go in one call. Sixteen calls would let a hotkey between them capture a
      // mixture that shown_palettes does not hold.
      Regs dac{.ax = 0x1012, .bx = 0, .cx = 16, .dx = 0x100 * 16 - 0x40, .es = seg};
      m.int86(0x10, dac);
    }
  }

  // Types one key at a time and returns true exactly when it typed one. The stages follow in a
  // fixed order: the letters, a last hotkey, CTRL/END inside its pop-up, then "q".
  class Host final : public pc::MachineHost {
   public:
    explicit Host(GrabberLoadTest& t) : t_(t) {}
    bool on_idle(pc::Idle why) override {
      if (why != pc::Idle::KeyPoll) return false;
      pc::Machine& m = t_.pc.m;
      const uint64_t now = m.clock().now_ns();
      const uint16_t psp = t_.resident_psp;
      const bool in_popup = psp != 0 && t_.record8(psp, grabber::record::kInPopup) != 0;
      if (t_.pc.keyboard.pending() != 0) return false;
      if (in_popup) {
        if (removal_asked && !removal_typed) {
          removal_typed = true;
          t_.pc.keyboard.type(pc::KeyItem{pc::Key::End, {.ctrl = true}});
          return true;
        }
        return false;
      }
      if (typed < kForegroundKeys) {
        if (now < next_key_ns) return false;
        constexpr std::string_view kLetters = "abcdefghijklmnoprstuvwxyz";  // "q" ends the worker
        const char c = kLetters[static_cast<size_t>(typed) % kLetters.size()];
        t_.typed_keys.push_back(c);
        t_.pc.keyboard.type(*pc::key_for_char(c));
        ++typed;
        // Counted from now, not from the moment that was due, so keys held back by a capture do
        // not follow in a bunch.
        next_key_ns = now + kSpanNs / kForegroundKeys;
        return true;
      }
      // 603 s, a second after the latest moment a hotkey can have: one that came after the removal
      // would reach the worker as a key and spoil the comparison.
      if (now < kStartNs + kSpanNs + pc::kNsPerSecond) return false;
      if (!removal_asked) {
        removal_asked = true;
        t_.pc.keyboard.type(pc::KeyItem{pc::Key::Enter, {.ctrl = true}});
        return true;
      }
      if (removal_typed && !quit_typed && now > removal_at_ns()) {
        quit_typed = true;
        t_.pc.keyboard.type(*pc::key_for_char('q'));
        return true;
      }
      if (removal_typed && removal_seen_ns == 0) removal_seen_ns = now;
      return false;
    }
    uint64_t removal_at_ns() const {
      // Until the first key poll after the removal the answer is the largest value, so "q" waits;
      // from that poll on, 2 s must pass.
      return removal_seen_ns == 0 ? ~0ull : removal_seen_ns + 2 * pc::kNsPerSecond;
    }

    GrabberLoadTest& t_;
    int typed{0};
    uint64_t next_key_ns{kStartNs};
    bool removal_asked{false};
    bool removal_typed{false};
    bool quit_typed{false};
    uint64_t removal_seen_ns{0};
  };

  std::vector<char> typed_keys;
  std::set<codec::Palette> shown_palettes;
  uint16_t resident_psp{0};
};

TEST_F(GrabberLoadTest, ThousandHotkeysAtRandomMomentsLoseNoKeyAndLeaveNothingBehind) {
  std::vector<FarPtr> vectors_before;
  std::vector<ChainBlock> chain_before;
  std::vector<FarPtr> vectors_after;
  std::vector<ChainBlock> chain_after;
  before_command = [&](size_t step) {
    if (step == 0) vectors_before = vector_table(), chain_before = walk_chain(pc.m);
    if (step == 1) resident_psp = grabber_psp();
    if (step == 2) vectors_after = vector_table(), chain_after = walk_chain(pc.m);
  };
  fs::create_directory(host_path("SUB"));
  // A fixed seed gives the same moments in each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937_64 random(20261223);
  std::uniform_int_distribution<uint64_t> moment(kStartNs, kStartNs + kSpanNs);
  int pressed = 0;
  for (int i = 0; i < kHotkeys; ++i) {
    pc.m.clock().schedule(moment(random), [this, &pressed] {
      ++pressed;
      pc.keyboard.type(pc::KeyItem{pc::Key::Enter, {.ctrl = true}});
    });
  }
  Host host(*this);
  pc.m.set_host(&host);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(pc.dos.exec("TSHELL", "QIMGRAB;WORKER"), 0);
  const double host_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  pc.m.set_host(nullptr);

  EXPECT_EQ(pressed, kHotkeys);
  ASSERT_EQ(foreground_keys.size(), typed_keys.size() + 1);
  for (size_t i = 0; i < typed_keys.size(); ++i) {
    ASSERT_EQ(static_cast<char>(foreground_keys[i] & 0xFF), typed_keys[i]) << "key " << i;
  }

  const codec::Picture base = as_captured(work_picture());
  const std::vector<std::string> files = captures("SUB");
  for (const std::string& name : files) {
    const Bytes bytes = file("SUB/" + name);
    codec::Picture got;
    const codec::FileDecodeResult r = codec::decode_file(bytes, got);
    // Four complete planes and no byte left over: neither a short file nor one with a tail passes.
    ASSERT_TRUE(r.ok() && r.planes_complete == 4 && r.bytes_consumed == bytes.size()) << name;
    ASSERT_TRUE(got.planes == base.planes) << name << " holds planes that were never shown";
    ASSERT_TRUE(shown_palettes.contains(got.palette)) << name << " holds a palette that was never shown";
  }
  for (const auto& [path, size] : drive_contents()) {
    EXPECT_TRUE(path == "SUB" || path.rfind("SUB/QIM", 0) == 0) << path << " was written outside C:\\SUB";
  }
  EXPECT_EQ(vectors_after, vectors_before) << "the vector table is as before the installation";
  ASSERT_EQ(chain_after.size(), chain_before.size()) << "the arena is as before the installation";
  for (size_t i = 0; i < chain_after.size(); ++i) {
    EXPECT_EQ(chain_after[i].owner, chain_before[i].owner) << "block " << i;
    EXPECT_EQ(chain_after[i].size_paras, chain_before[i].size_paras) << "block " << i;
  }
  const std::vector<ToneHeard> heard = tones_heard();
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard[heard.size() - 2], kRemoved1);
  EXPECT_EQ(heard.back(), kRemoved2);
  int saved = 0;
  int failed = 0;
  for (const ToneHeard& t : heard) saved += t == kSaved, failed += t == kFailed1;
  EXPECT_EQ(saved, static_cast<int>(files.size())) << "a 440 Hz tone for every file, and only for one";
  EXPECT_EQ(failed, 0);

  std::cout << "[ figures  ] " << kHotkeys << " hotkeys over " << kSpanNs / pc::kNsPerSecond
            << " s of emulated time, " << typed_keys.size() << " foreground keys: " << files.size()
            << " captures written (the others dropped during a capture or lapsed while DOS was busy), "
            << pc.m.clock().now_ns() / pc::kNsPerSecond << " s emulated in " << host_seconds
            << " s of host time\n";
}

}  // namespace
}  // namespace qim::test
