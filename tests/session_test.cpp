/*
 * Runs complete headless sessions through run_session and checks the status, the host's text and
 * the files that come out. The fixture registers one small program that prints a greeting and
 * records the BIOS keys it reads in a vector owned by the fixture, so a test can compare them
 * after the run. Each test changes the options first and then calls run, which passes them on with
 * the registry and the streams. The keys come from the script in the options, which has to reach
 * an Esc if the program is to end by itself.
 */
#include "front/session.h"

#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "pc/dos.h"
#include "tests/support/temp_dir.h"

namespace qim::front {
namespace {

namespace fs = std::filesystem;
using pc::Regs;

// A test program: sets a mode, writes a line through DOS, then reads keys through the BIOS until Esc and
// ends with the number of keys read as its exit code.
class KeyCounter final : public pc::HostProgram {
 public:
  explicit KeyCounter(std::vector<uint16_t>* keys) : keys_(keys) {}
  void main(pc::Process& p) override {
    pc::Machine& m = p.machine();
    Regs r;
    r.ax = 0x0003;
    m.int86(0x10, r);
    const std::string hello = "hello from DOS\r\n";
    for (char c : hello) {
      Regs w;
      w.set_ah(0x02);
      w.set_dl(static_cast<uint8_t>(c));
      m.int86(0x21, w);
    }
    uint8_t count = 0;
    for (;;) {
      Regs k;
      k.set_ah(0x00);
      m.int86(0x16, k);
      keys_->push_back(k.ax);
      // Esc is stored before the loop ends but is not counted, so a, b, Ctrl+Enter, F1 and Esc
      // leave five words in the vector and exit code 4.
      if (k.al() == 0x1B) break;
      ++count;
    }
    Regs end;
    end.ax = 0x4C00 | count;
    m.int86(0x21, end);
  }

 private:
  std::vector<uint16_t>* keys_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programs.add("KEYCOUNT", 0x100, [this] { return std::make_unique<KeyCounter>(&keys); });
    o.headless = true;
    o.drive = dir;
    o.program = "keycount";
  }

  int run() { return run_session(o, programs, out, err); }

  test_support::TempDir scratch{"qim-session"};
  fs::path dir = scratch.path();
  pc::ProgramRegistry programs;
  RunOptions o;
  std::vector<uint16_t> keys;
  std::ostringstream out, err;
};

TEST_F(SessionTest, ScriptedKeysReachTheProgramAndItsExitCodeIsTheStatus) {
  o.keys = "ab{ctrl+enter}{wait:0.5}{f1}{esc}";
  EXPECT_EQ(run(), 4) << err.str();
  // A word has the scan code in its high byte and the character in its low one: 1E61h is 'a', and
  // F1, which has no character, gives 3B00h.
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1E61, 0x3062, 0x1C0A, 0x3B00, 0x011B}));
  EXPECT_NE(out.str().find("hello from DOS\n"), std::string::npos)
      << "DOS output reaches the host: " << out.str();
}

TEST_F(SessionTest, ScriptUsedUpWhileTheProgramWaitsEndsTheRunWithAScreenshot) {
  o.keys = std::string(1, 'x');  // assigning the literal "x" makes GCC 12 warn falsely (-Wrestrict)
  o.screenshot = dir / "end.png";
  EXPECT_EQ(run(), kStatusScriptUsedUp);
  EXPECT_NE(err.str().find("used up"), std::string::npos) << err.str();
  EXPECT_EQ(keys, std::vector<uint16_t>{0x2D78});
  EXPECT_TRUE(fs::exists(o.screenshot));
}

TEST_F(SessionTest, SnapshotsAndRecordingAreWritten) {
  o.keys = std::string("{snap:").append((dir / "first.png").string()).append("}a{wait:1}{esc}");
  o.record = dir / "run.gif";
  o.audio = dir / "run.wav";
  EXPECT_EQ(run(), 1) << err.str();
  EXPECT_TRUE(fs::exists(dir / "first.png"));
  EXPECT_TRUE(fs::exists(dir / "run.gif"));
  EXPECT_TRUE(fs::exists(dir / "run.wav"));
}

TEST_F(SessionTest, UnknownProgramAndBadScriptAreUsageErrors) {
  o.program = "NOSUCH";
  EXPECT_EQ(run(), kStatusUsage);
  o.program = "KEYCOUNT";
  o.keys = "{nosuchkey}";
  EXPECT_EQ(run(), kStatusUsage);
  EXPECT_NE(err.str().find("nosuchkey"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace qim::front
