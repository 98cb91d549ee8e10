// The BIOS tick count: INT 08h on IRQ 0, the midnight wrap, the INT 1Ch hook, and programs that wait by
// reading the count.
#include "pc/bios/timer.h"

#include <gtest/gtest.h>

#include "pc/bios/data.h"
#include "pc/hw/pit.h"

namespace qim::pc {
namespace {

class BiosTimerTest : public ::testing::Test {
 protected:
  BiosTimerTest() {
    // A tick hook in the manner of a resident program: it sees the new count, then chains.
    const FarPtr old = m.vector(0x1C);
    m.add_callback(hook, "tick hook", [this, old](Regs&) {
      counts_at_hook.push_back(timer.ticks());
      return m.jump(old);
    });
    m.set_vector(0x1C, hook);
  }

  // A program that reads the low byte of the count over and over: each read that finds it unchanged
  // lets time jump to the next tick.
  void poll_while_next_tick_before(uint64_t ns) {
    while (Pit::tick_time_ns(pit.ticks() + 1) <= ns) (void)m.read8(bda::kSegment, bda::kTickCount);
  }
  void poll_one_tick() {
    const uint64_t before = pit.ticks();
    while (pit.ticks() == before) (void)m.read8(bda::kSegment, bda::kTickCount);
  }

  Machine m;
  Pit pit{m};
  BiosTimer timer{m};
  const FarPtr hook{0x6000, 0x0010};
  std::vector<uint32_t> counts_at_hook;
};

TEST_F(BiosTimerTest, CountsTicksForAMinuteFromAnyStartAndCallsTheHookAtEach) {
  for (uint32_t start : {0u, BiosTimer::ticks_at(12 * 3600)}) {
    timer.set_ticks(start);
    counts_at_hook.clear();
    const uint64_t from_ns = m.clock().now_ns();
    const uint64_t ticks_before = pit.ticks();
    poll_while_next_tick_before(from_ns + 60 * kNsPerSecond);
    const uint32_t ticks = static_cast<uint32_t>(pit.ticks() - ticks_before);
    // 60 s x 1193182 / 65536 = 1092.4: the second minute starts part-way into a tick period.
    EXPECT_GE(ticks, 1092u);
    EXPECT_LE(ticks, 1093u);
    EXPECT_EQ(timer.ticks(), start + ticks) << "from " << start;
    ASSERT_EQ(counts_at_hook.size(), ticks) << "INT 1Ch at every tick";
    for (uint32_t i = 0; i < ticks; ++i) EXPECT_EQ(counts_at_hook[i], start + i + 1) << "tick " << i;
    EXPECT_EQ(m.pic().in_service(), 0) << "every tick ended with its end of interrupt";
  }
}

TEST_F(BiosTimerTest, AMinuteFromBootIs1092Ticks) {
  poll_while_next_tick_before(60 * kNsPerSecond);
  EXPECT_EQ(timer.ticks(), 1092u);
  EXPECT_EQ(counts_at_hook.size(), 1092u);
}

TEST_F(BiosTimerTest, MidnightWrapsTheCountAndSetsTheFlag) {
  timer.set_ticks(0x1800AF);
  EXPECT_EQ(m.read8(bda::kSegment, bda::kMidnightFlag), 0);
  poll_one_tick();
  EXPECT_EQ(timer.ticks(), 0u);
  EXPECT_EQ(m.read8(bda::kSegment, bda::kMidnightFlag), 1);
  EXPECT_EQ(counts_at_hook, (std::vector<uint32_t>{0})) << "the hook sees the wrapped count";
  poll_one_tick();
  EXPECT_EQ(timer.ticks(), 1u);
  EXPECT_EQ(m.read8(bda::kSegment, bda::kMidnightFlag), 1) << "the flag stays until someone reads the date";
}

TEST_F(BiosTimerTest, ReadingTheWholeCountTwiceWaitsOneTickNotFour) {
  const uint32_t first = m.read32(bda::kSegment, bda::kTickCount);
  const uint32_t second = m.read32(bda::kSegment, bda::kTickCount);
  EXPECT_EQ(second, first) << "the poll jumps to the tick, which comes after the read";
  EXPECT_EQ(pit.ticks(), 1u);
  EXPECT_EQ(m.read32(bda::kSegment, bda::kTickCount), first + 1) << "the next read sees it";
  EXPECT_EQ(pit.ticks(), 1u);
}

// The sanitizer build is the one whose asserts stay compiled in: an invariant broken there must stop the
// run, or the invariants of the whole machine are checked nowhere.
TEST(BiosTimerDeathTest, CountPastTheDayBreaksAnInvariantThatTheCheckedBuildCatches) {
#if defined(NDEBUG)
#if QIM_ASSERTS_EXPECTED
  FAIL() << "this build is meant to check asserts, but NDEBUG compiles them out";
#else
  GTEST_SKIP() << "asserts are compiled out in this build (NDEBUG); the asan build checks them";
#endif
#else
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        Machine m;
        BiosTimer timer{m};
        timer.set_ticks(bda::kTicksPerDay);
      },
      "count < bda::kTicksPerDay");
#endif
}

}  // namespace
}  // namespace qim::pc
