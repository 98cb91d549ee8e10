// The key script runner's timing on a bare machine: when keys, waits and snapshots happen relative to
// the program's looks at the keyboard.
#include "front/script_runner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/hw/machine.h"

namespace qim::front {
namespace {

constexpr uint64_t kMs = 1'000'000;

class ScriptRunnerTiming : public ::testing::Test {
 protected:
  void start(std::string_view script) {
    const KeyScript parsed = parse_key_script(script);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    runner_.emplace(
        m, parsed.items, [this](const pc::KeyItem&) { events.push_back("key@" + now_ms()); },
        [this](const std::string& label) { events.push_back(label + "@" + now_ms()); });
  }
  // The program computes for `ms` milliseconds without looking at the keyboard.
  void busy(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      m.clock().advance_ns(kMs);
      m.safe_point();
    }
  }
  bool poll() { return runner_->on_key_poll(); }
  std::string now_ms() const { return std::to_string(m.clock().now_ns() / kMs); }

  pc::Machine m;
  std::vector<std::string> events;

 private:
  std::optional<ScriptRunner> runner_;
};

TEST_F(ScriptRunnerTiming, AWaitRunsFromTheKeyBeforeItWhateverTheProgramDoes) {
  start("a{wait:0.25}b{snap:after_b}c");
  EXPECT_TRUE(poll());
  // A long load: the key after the wait arrives in the middle of it.
  busy(1000);
  // The snapshot waits for the program's next look at the keyboard, and the plain key comes with it.
  EXPECT_TRUE(poll());
  EXPECT_EQ(events, (std::vector<std::string>{"key@0", "key@250", "after_b@1000", "key@1000"}));
}

}  // namespace
}  // namespace qim::front
