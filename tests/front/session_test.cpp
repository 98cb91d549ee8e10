#include "front/session.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "front/native/capture_sinks.h"
#include "front/suite.h"
#include "pc/dos/kernel.h"
#include "runtime/console.h"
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

// A test program that never ends by itself: graphics mode, and at every timer tick a new palette (a
// picture that changes all the time, for recordings cut short by a signal) and a line on DOS standard
// output (which a closed pipe turns into SIGPIPE).
class Cycler final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    pc::Machine& m = p.machine();
    Regs r;
    r.ax = 0x0012;
    m.int86(0x10, r);
    m.fill(0xA000, 0, 0x0F, 38400);
    for (int turn = 0;; ++turn) {
      const uint8_t tick = m.read8(0x40, 0x6C);
      while (m.read8(0x40, 0x6C) == tick) {
      }
      m.out8(0x3C8, 0);
      for (int i = 0; i < 48; ++i) m.out8(0x3C9, static_cast<uint8_t>((i + turn) % 64));
      m.out8(0x61, static_cast<uint8_t>(turn % 2 ? 0x03 : 0x00));  // the speaker on and off
      Regs w;
      w.set_ah(0x02);
      w.set_dl('.');
      m.int86(0x21, w);
    }
  }
};

// Ends with a run-time error in graphics mode, where the report shows on the screen only.
class Failing final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    runtime::Console con(p, 0);
    con.screen(runtime::ScreenMode::Graphics);
    con.runtime_error(76);
  }
};

// Writes half a line through DOS, then the machine fails under it.
class HalfLine final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    for (char c : std::string("half a line")) {
      Regs w;
      w.set_ah(0x02);
      w.set_dl(static_cast<uint8_t>(c));
      p.machine().int86(0x21, w);
    }
    throw pc::MachineFault("the test stops the machine");
  }
};

// Standard output and the error stream as a pipe would see them, in one log: each flush of the output
// is one write of what it was given since the last, the error stream writes at once.
class WriteLog {
 public:
  struct Write {
    char stream;  // 'o' or 'e'
    std::string bytes;
  };
  std::ostream& out() { return out_stream_; }
  std::ostream& err() { return err_stream_; }
  const std::vector<Write>& writes() const { return writes_; }
  std::string all(char stream) const {
    std::string s;
    for (const Write& w : writes_) {
      if (w.stream == stream) s += w.bytes;
    }
    return s;
  }

 private:
  class Buf final : public std::streambuf {
   public:
    Buf(WriteLog& log, char stream) : log_(log), stream_(stream) {}

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        const char ch = traits_type::to_char_type(c);
        put(&ch, 1);
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      put(s, static_cast<size_t>(n));
      return n;
    }
    int sync() override {
      if (!pending_.empty()) log_.writes_.push_back({stream_, std::exchange(pending_, {})});
      return 0;
    }

   private:
    void put(const char* s, size_t n) {
      pending_.append(s, n);
      if (stream_ == 'e') sync();
    }
    WriteLog& log_;
    char stream_;
    std::string pending_;
  };
  Buf out_buf_{*this, 'o'};
  Buf err_buf_{*this, 'e'};
  std::ostream out_stream_{&out_buf_};
  std::ostream err_stream_{&err_buf_};
  std::vector<Write> writes_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programs.add("KEYCOUNT", 0x100, [this] { return std::make_unique<KeyCounter>(&keys); });
    programs.add("CYCLER", 0x100, [] { return std::make_unique<Cycler>(); });
    programs.add("FAILING", 0x1000, [] { return std::make_unique<Failing>(); });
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
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1E61, 0x3062, 0x1C0A, 0x3B00, 0x011B}));
  EXPECT_NE(out.str().find("hello from DOS\n"), std::string::npos)
      << "DOS output reaches the host: " << out.str();
}

TEST_F(SessionTest, TextReachesStandardOutputALineAtATimeAndBeforeEveryMessage) {
  constexpr int kFiles = 400;
  register_suite(programs);  // the prompt
  programs.add("HALFLINE", 0x100, [] { return std::make_unique<HalfLine>(); });
  for (int i = 0; i < kFiles; ++i) std::ofstream(dir / (std::to_string(i).insert(0, 1, 'F') + ".QIM")) << "x";
  o.program.clear();
  o.commands = {"DIR", "EXIT"};
  WriteLog log;
  EXPECT_EQ(run_session(o, programs, log.out(), log.err()), 0) << log.all('e');
  const std::string text = log.all('o');
  const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_GE(lines, size_t{kFiles});
  EXPECT_NE(text.find("F399     QIM"), std::string::npos) << text;
  // The prompt and each echoed key of the typed lines go out on their own while the shell waits for
  // the next key: two prompts and the nine keys of "DIR", "EXIT" and their Enters.
  EXPECT_LE(log.writes().size(), lines + 2 + 9) << "at most one write per line";

  o.commands.clear();
  o.program = "halfline";
  WriteLog failed;
  EXPECT_EQ(run_session(o, programs, failed.out(), failed.err()), kStatusMachineFault);
  ASSERT_FALSE(failed.writes().empty());
  EXPECT_EQ(failed.writes()[0].stream, 'o') << "the text written before the message comes first";
  EXPECT_EQ(failed.writes()[0].bytes, "half a line");
  EXPECT_EQ(failed.all('o'), "half a line");
  EXPECT_NE(failed.all('e').find("the test stops the machine"), std::string::npos);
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

TEST_F(SessionTest, ARunTimeErrorReportReachesStderrInGraphicsModeToo) {
  o.program = "failing";
  EXPECT_EQ(run(), 76);
  EXPECT_NE(err.str().find("FAILING ended with \"Error 76 occurred\""), std::string::npos) << err.str();
}

// Without a display a window run would be invisible: it is refused with a pointer to --headless, in the
// name of the command that was run.
TEST_F(SessionTest, NoDisplayWithoutHeadlessIsAUsageErrorNamingHeadless) {
  std::map<std::string, std::string> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (const char* v = std::getenv(name)) saved[name] = v;
    ::unsetenv(name);
  }
  o.headless = false;
  o.command = "qimview";
  EXPECT_EQ(run(), kStatusUsage);
  EXPECT_EQ(err.str().rfind("qimview: ", 0), 0u) << err.str();
  EXPECT_NE(err.str().find("use --headless"), std::string::npos) << err.str();
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST_F(SessionTest, UnknownProgramAndBadScriptAreUsageErrors) {
  o.program = "NOSUCH";
  EXPECT_EQ(run(), kStatusUsage);
  EXPECT_NE(err.str().find("(there are: KEYCOUNT, CYCLER, FAILING)"), std::string::npos) << err.str();
  o.program = "KEYCOUNT";
  o.keys = "{snap:" + (dir / "shot.bmp").string() + "}";
  EXPECT_EQ(run(), kStatusUsage) << "a snapshot it cannot write is refused before the run";
  EXPECT_NE(err.str().find("only PNG files"), std::string::npos) << err.str();
  o.program = "KEYCOUNT";
  o.keys = "{nosuchkey}";
  EXPECT_EQ(run(), kStatusUsage);
  EXPECT_NE(err.str().find("nosuchkey"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace qim::front

namespace qim::front {
namespace {

class SignalTest : public SessionTest, public ::testing::WithParamInterface<int> {
 protected:
  // Runs the endless program with every capture in a child process, sends it `count` signals `sig` at
  // once after `delay_us`, and returns the child's exit status.
  int run_child(int sig, int count, useconds_t delay_us, bool closed_stdout = false) {
    o.program = "CYCLER";
    o.keys = "{wait:100000}";
    o.record = dir / "run.gif";
    o.audio = dir / "run.wav";
    o.screenshot = dir / "end.png";
    const pid_t pid = ::fork();
    if (pid == 0) {
      int fds[2];
      if (closed_stdout && ::pipe(fds) == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
      } else if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, 1);
      }
      std::ostringstream quiet_err;
      const int status = run_session(o, programs, std::cout, quiet_err);
      std::cout.flush();
      ::_exit(status);
    }
    ::usleep(delay_us);
    for (int i = 0; i < count && sig != 0; ++i) ::kill(pid, sig);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    // A signal that comes before the run has begun meets the default action; it leaves nothing.
    if (status == -sig) {
      EXPECT_FALSE(fs::exists(dir / "run.gif.tmp"));
      return 128 + sig;
    }
    return status;
  }

  void expect_no_temporary() {
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().extension(), e.path().extension() == ".tmp" ? ".none" : e.path().extension())
          << "left behind: " << e.path();
    }
  }
};

bool valid_gif(const fs::path& p) {
  int err = 0;
  GifFileType* gif = DGifOpenFileName(p.c_str(), &err);
  if (gif == nullptr) return false;
  const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
  DGifCloseFile(gif, &err);
  return ok;
}

bool valid_png(const fs::path& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, p.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
}

bool valid_wav(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (f == nullptr) return false;
  sf_close(f);
  return info.samplerate == 44100;
}

// One signal at different moments of the run: the run ends with 128 + the signal, and every capture is
// a complete file.
TEST_P(SignalTest, EndsWithItsStatusAndFinishesEveryCapture) {
  const int sig = GetParam();
  for (useconds_t delay : {1'000u, 30'000u, 120'000u}) {
    SCOPED_TRACE("signal after " + std::to_string(delay) + " us");
    for (const char* f : {"run.gif", "run.wav", "end.png"}) fs::remove(dir / f);
    EXPECT_EQ(run_child(sig, 1, delay), 128 + sig);
    // A signal before the captures were made leaves none; one after leaves them complete.
    if (fs::exists(dir / "run.gif")) {
      EXPECT_TRUE(valid_gif(dir / "run.gif"));
    }
    if (fs::exists(dir / "run.wav")) {
      EXPECT_TRUE(valid_wav(dir / "run.wav"));
    }
    if (fs::exists(dir / "end.png")) {
      EXPECT_TRUE(valid_png(dir / "end.png"));
    }
    expect_no_temporary();
  }
}

// SIGHUP (the terminal went away) ends a run as SIGTERM does.
INSTANTIATE_TEST_SUITE_P(Session, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT    ? "SIGINT"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGHUP");
                         });

// A second signal while the captures are being finished ends the process at once: the files that were
// there before stay as they were, or are replaced by complete ones; no temporary file stays.
TEST_F(SignalTest, ASecondSignalDuringTheWritesKeepsTheOlderFiles) {
  for (useconds_t delay : {2'000u, 20'000u, 60'000u, 150'000u}) {
    SCOPED_TRACE("signals after " + std::to_string(delay) + " us");
    for (const char* f : {"run.gif", "run.wav", "end.png"}) std::ofstream(dir / f) << "older";
    EXPECT_EQ(run_child(SIGTERM, 2, delay), 128 + SIGTERM);
    auto older_or_valid = [](const fs::path& p, bool (*valid)(const fs::path&)) {
      std::ifstream in(p);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      return text == "older" || valid(p);
    };
    EXPECT_TRUE(older_or_valid(dir / "run.gif", valid_gif));
    EXPECT_TRUE(older_or_valid(dir / "run.wav", valid_wav));
    EXPECT_TRUE(older_or_valid(dir / "end.png", valid_png));
    expect_no_temporary();
  }
}

TEST_F(SignalTest, AClosedStandardOutputEndsTheRunWith141) {
  EXPECT_EQ(run_child(0, 0, 0, true), 128 + SIGPIPE);
  EXPECT_TRUE(valid_gif(dir / "run.gif"));
  expect_no_temporary();
}

// Standard output on a full disk loses the program's text: the run says so once and ends with 1 where
// it would end with 0 (a program's own failure code stays), its captures still made.
TEST_F(SessionTest, AFailedWriteOfStandardOutputIsAFailure) {
  struct Case {
    const char* keys;
    int status_written;  // the status when standard output takes the text
    int status_lost;     // ... and when it does not: the program's own code stays
  } cases[] = {{"{esc}", 0, 1}, {"ab{esc}", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    o.keys = c.keys;
    o.screenshot = dir / "end.png";
    fs::remove(o.screenshot);
    EXPECT_EQ(run(), c.status_written) << err.str();
    std::ofstream full("/dev/full");
    ASSERT_TRUE(full.is_open());
    std::ostringstream full_err;
    EXPECT_EQ(run_session(o, programs, full, full_err), c.status_lost);
    const std::string said = full_err.str();
    EXPECT_NE(said.find("cannot write standard output: No space left on device"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot write"), said.rfind("cannot write")) << "said once: " << said;
    EXPECT_TRUE(valid_png(o.screenshot));
  }
}

}  // namespace
}  // namespace qim::front

namespace qim::front {
namespace {

constexpr uint64_t kMs = 1'000'000;

// The pacer on a wall clock that moves only when told to, and through its own wait.
TEST(PacerTest, WaitsForTheWallClockAndMovesItsReferenceWhenFarBehind) {
  std::chrono::nanoseconds wall{0};
  std::vector<int64_t> waits_ms;
  Pacer pacer(RealTime{[&] { return wall; },
                       [&](std::chrono::nanoseconds d) {
                         waits_ms.push_back(d.count() / static_cast<int64_t>(kMs));
                         wall += d;
                       }});
  struct Step {
    int64_t wall_ms;       // the wall clock when the pacer is called (it never goes back)
    uint64_t emulated_ms;  // emulated time then
    int64_t wait_ms;       // the wait asked for; -1: none
  } steps[] = {
      {0, 16, 16},      // ahead of the wall clock: waits until it has caught up
      {20, 33, 13},     // the host took 4 ms of the frame: the wait is shorter
      {200, 50, -1},    // 150 ms behind: no wait, and emulated time is not held back
      {200, 200, -1},   // caught up exactly: nothing to wait for
      {1000, 216, -1},  // 784 ms behind, more than the pacer lets it fall: the reference moves ...
      {1000, 232, 16},  // ... so the next frame waits its own length instead of racing to catch up
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("wall " + std::to_string(s.wall_ms) + " ms, emulated " + std::to_string(s.emulated_ms) +
                 " ms");
    wall = std::max(wall, std::chrono::nanoseconds(s.wall_ms * static_cast<int64_t>(kMs)));
    waits_ms.clear();
    pacer.pace(s.emulated_ms * kMs);
    EXPECT_EQ(waits_ms, s.wait_ms < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{s.wait_ms});
  }
}

// What a front end sees of a run: its screen, its own sinks, its clock and its one wait.
struct FrontEndLog {
  int presents{0};
  int pumps{0};
  std::vector<uint64_t> sink_frames_ns;
  std::vector<HostKey> sink_keys;
  std::vector<std::string> notices;  // what the screen was told to show its user
  int finishes{0};
  uint64_t finished_at_ns{0};
  std::chrono::nanoseconds wall{0};
  int waits{0};
};

// Closes after `close_after` frames; the first pump brings one of the front end's own keys.
class FakeScreen final : public HostScreen {
 public:
  FakeScreen(FrontEndLog& log, int close_after) : log_(log), close_after_(close_after) {}
  void present(const Frame&) override { ++log_.presents; }
  bool pump(const std::function<void(pc::Key, bool)>&,
            const std::function<void(HostKey)>& on_host_key) override {
    if (++log_.pumps == 1) on_host_key(HostKey::Screenshot);
    return log_.pumps < close_after_;
  }
  void set_tone(double) override {}
  void notify(const std::string& line) override { log_.notices.push_back(line); }

 private:
  FrontEndLog& log_;
  int close_after_;
};

class FrameLog final : public CaptureSink {
 public:
  explicit FrameLog(FrontEndLog& log) : log_(log) {}
  bool wants_frames() const override { return true; }
  void frame(SinkContext& run) override { log_.sink_frames_ns.push_back(run.now_ns()); }
  void host_key(HostKey key, SinkContext&) override { log_.sink_keys.push_back(key); }
  void finish(SinkContext& run) override {
    ++log_.finishes;
    log_.finished_at_ns = run.now_ns();
  }

 private:
  FrontEndLog& log_;
};

class FrontEndTest : public SessionTest {
 protected:
  // Runs the program with the front end's sink, on a screen closed after `close_after` frames (0:
  // headless).
  int run_front_end(int close_after, std::unique_ptr<CaptureSink> extra = nullptr) {
    SessionPlan plan;
    EXPECT_TRUE(plan_session(o, programs, plan).ok());
    FrontEnd front;
    std::optional<FakeScreen> screen;
    if (close_after > 0) front.screen = &screen.emplace(log, close_after);
    front.time = RealTime{[this] { return log.wall; },
                          [this](std::chrono::nanoseconds d) {
                            ++log.waits;
                            log.wall += d;
                          }};
    front.sinks.push_back(std::make_unique<FrameLog>(log));
    if (extra) front.sinks.push_back(std::move(extra));
    return run_plan(plan, programs, std::move(front), out, err);
  }

  FrontEndLog log;
};

TEST_F(FrontEndTest, AScreenIsPacedOnlyThroughTheFrontEndsWaitAndItsSinksGetEveryNewFrame) {
  constexpr int kFrames = 30;
  o.program = "CYCLER";
  EXPECT_EQ(run_front_end(kFrames), 0) << "closing the screen ends the run with status 0: " << err.str();
  const uint64_t frame_ns = pc::kNsPerSecond / 60;
  EXPECT_EQ(log.pumps, kFrames);
  EXPECT_GE(log.finished_at_ns, kFrames * frame_ns) << "the screen was closed at its last frame";
  EXPECT_LT(log.finished_at_ns, (kFrames + 1) * frame_ns);
  // The wall clock moved only through the waits, at most one a frame (none for a frame that came late):
  // they alone brought it to emulated time.
  EXPECT_GT(log.waits, 0);
  EXPECT_LE(log.waits, kFrames);
  EXPECT_EQ(static_cast<uint64_t>(log.wall.count()), log.finished_at_ns);
  // The palette changes with every timer tick: several distinct frames, each shown and recorded once.
  EXPECT_GT(log.presents, 5);
  EXPECT_EQ(log.sink_frames_ns.size(), static_cast<size_t>(log.presents));
  EXPECT_EQ(log.sink_keys, std::vector<HostKey>{HostKey::Screenshot}) << "the screen's keys reach the sinks";
  EXPECT_EQ(log.finishes, 1);
}

TEST_F(FrontEndTest, AHeadlessRunNeverWaitsForTheWallClockAndStillFeedsItsSinks) {
  const uint64_t frame_ns = pc::kNsPerSecond / 60;
  o.keys = "a{wait:0.5}{esc}";
  EXPECT_EQ(run_front_end(0), 1) << err.str();
  EXPECT_EQ(log.waits, 0);
  EXPECT_EQ(log.presents + log.pumps, 0);
  ASSERT_FALSE(log.sink_frames_ns.empty()) << "a sink that wants frames gets them without a screen too";
  EXPECT_GE(log.sink_frames_ns.front(), frame_ns) << "the first frame comes one frame into the run";
  EXPECT_LT(log.sink_frames_ns.front(), 2 * frame_ns);
  EXPECT_GE(log.finished_at_ns, 500 * kMs);
  EXPECT_EQ(log.finishes, 1);
}

// The front end's screenshot key writes its file and tells the screen, which shows the user a short
// line; the file is the frame alone (the screen draws the line on itself, after the frame is taken).
TEST_F(FrontEndTest, TheScreenshotKeyTellsTheScreenWhatItSaved) {
  o.program = "CYCLER";
  EXPECT_EQ(run_front_end(3, screenshot_key(dir)), 0) << err.str();
  EXPECT_EQ(log.notices, std::vector<std::string>{"SCREEN0001.png saved"});
  EXPECT_TRUE(valid_png(dir / "SCREEN0001.png"));
  EXPECT_NE(err.str().find("screenshot " + (dir / "SCREEN0001.png").string()), std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace qim::front

namespace qim::front {
namespace {

// Where qimdemo finds the show's pictures when no --drive is given, for the program at a place.
TEST(DemoPicturesTest, FoundBesideTheInstalledProgramOrInTheBuildTree) {
  test_support::TempDir scratch{"qim-demo-pictures"};
  const fs::path root = scratch.path();
  fs::create_directories(root / "usr" / "bin");
  fs::create_directories(root / "usr" / "share" / "qim" / "demo");
  fs::create_directories(root / "build" / "front");
  fs::create_directories(root / "build" / "demo-pictures");
  fs::create_directories(root / "opt" / "bin");
  struct Case {
    fs::path self;
    std::optional<fs::path> found;
  } cases[] = {
      {root / "usr" / "bin" / "qimpc", root / "usr" / "share" / "qim" / "demo"},
      {root / "build" / "front" / "qimpc", root / "build" / "demo-pictures"},
      {root / "opt" / "bin" / "qimpc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self.string());
    EXPECT_EQ(demo_pictures_for(c.self), c.found);
  }
}

// qimdemo says, in one line before the show, which of its eight pictures drive C: lacks, as DOS finds
// them (a name in any case counts; a name DOS cannot see does not).
TEST(DemoPicturesTest, ALackingPictureIsNamed) {
  test_support::TempDir scratch{"qim-demo-drive"};
  const fs::path drive = scratch.path();
  EXPECT_NE(missing_demo_pictures(drive).find("holds none of the show's pictures"), std::string::npos);
  for (int i = 1; i <= 8; ++i) {
    std::ofstream(drive / ("qimdemo" + std::to_string(i) + (i % 2 ? ".qim" : ".QIM"))) << "x";
  }
  EXPECT_EQ(missing_demo_pictures(drive), "");
  fs::rename(drive / "qimdemo3.qim", drive / "qimdemo3.qim.old");
  fs::remove(drive / "qimdemo6.QIM");
  const std::string line = missing_demo_pictures(drive);
  EXPECT_NE(line.find("lacks QIMDEMO3.QIM, QIMDEMO6.QIM of the show's eight pictures"), std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The build tree's qimdemo, a link to qimpc, is QIMDEMO by its name; without --drive, started anywhere,
// it shows the build's own pictures: the screen is the one with those pictures as the drive.
TEST(DemoPicturesTest, QimdemoWithoutDriveShowsItsOwnPictures) {
  const fs::path qimdemo = fs::path(QIM_QIMVIEW).parent_path() / "qimdemo";
  ASSERT_TRUE(fs::is_symlink(qimdemo)) << "qimdemo is a link to the one program";
  test_support::TempDir scratch{"qim-demo-run"};
  const fs::path work = scratch.path();
  auto run = [&](const std::string& drive, const fs::path& png) {
    const std::string command = "cd " + work.string() + " && " + qimdemo.string() + " --headless " + drive +
                                " --keys '{wait:2}x{wait:2}' --screenshot " + png.string() +
                                " > /dev/null 2> " + (work / "err.txt").string();
    const int status = std::system(command.c_str());
    std::ifstream in(work / "err.txt");
    return std::make_pair(WEXITSTATUS(status), std::string(std::istreambuf_iterator<char>(in), {}));
  };
  const auto [own_status, own_err] = run("", work / "own.png");
  const auto [given_status, given_err] = run(std::string("--drive ") + QIM_DEMO_PICTURES, work / "given.png");
  EXPECT_EQ(own_status, kStatusScriptUsedUp) << own_err;
  EXPECT_EQ(given_status, kStatusScriptUsedUp) << given_err;
  EXPECT_EQ(own_err.find("pictures"), std::string::npos) << "no picture is lacking: " << own_err;
  std::ifstream a(work / "own.png", std::ios::binary), b(work / "given.png", std::ios::binary);
  const std::string own((std::istreambuf_iterator<char>(a)), {}),
      given((std::istreambuf_iterator<char>(b)), {});
  EXPECT_GT(own.size(), 4000u) << "a picture of the show, not a black screen";
  EXPECT_EQ(own, given);
  // A drive without the pictures: said before the show, in the command's name.
  const auto [empty_status, empty_err] = run("--drive .", work / "empty.png");
  EXPECT_EQ(empty_err.rfind("qimdemo: drive C: (.) holds none of the show's pictures", 0), 0u) << empty_err;
}

}  // namespace
}  // namespace qim::front
