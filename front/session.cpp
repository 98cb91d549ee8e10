#include "front/session.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "front/capture.h"
#include "front/cp437.h"
#include "front/script_runner.h"
#include "front/window.h"
#include "pc/pc.h"

namespace qim::front {

namespace {

constexpr uint64_t kFrameNs = pc::kNsPerSecond / 60;
constexpr const char* kShell = "COMMAND";

// The end of the session's program when it ran at the prompt: its exit code is the session's status.
// Not an std::exception, so that nothing on the way out takes it for a fault.
struct ProgramEnded {
  int status{0};
};

// The keys of the lines typed at the prompt (-c, then the program's line): a line's characters and Enter.
std::optional<std::vector<pc::KeyItem>> prompt_keys(const std::vector<std::string>& lines) {
  std::vector<pc::KeyItem> keys;
  for (const std::string& line : lines) {
    std::string text;
    for (const char c : line) {
      text.push_back(c);
      if (c == '{') text.push_back('{');
    }
    const KeyScript typed = parse_key_script(text + "{enter}");
    if (!typed.ok()) return std::nullopt;
    for (const ScriptItem& item : typed.items) {
      if (const auto* k = std::get_if<pc::KeyItem>(&item)) keys.push_back(*k);
    }
  }
  return keys;
}

class Session final : public pc::MachineHost {
 public:
  Session(const RunOptions& o, pc::Pc& pc, std::ostream& out, std::ostream& err, std::unique_ptr<Window> window,
          std::vector<ScriptItem> script, std::vector<pc::KeyItem> prompt_keys, bool program_at_prompt)
      : o_(o),
        pc_(pc),
        out_(out),
        err_(err),
        window_(std::move(window)),
        runner_(
            pc.m, std::move(script), [this](const pc::KeyItem& k) { pc_.keyboard.type(k); },
            [this](const std::string& path) { snap(path); }),
        prompt_keys_(std::move(prompt_keys)),
        program_at_prompt_(program_at_prompt) {
    pc_.m.set_host(this);
    if (program_at_prompt_) {
      pc_.dos.set_exec_observer([this](const pc::Dos::ExecEnd& end) {
        if (program_line_typed_ && end.parent_psp == pc_.dos.root_psp()) throw ProgramEnded{end.exit_code};
      });
    }
    if (window_ || !o_.record.empty()) schedule_frame();
    wall_start_ = std::chrono::steady_clock::now();
  }
  ~Session() override {
    pc_.dos.set_exec_observer(nullptr);
    pc_.m.set_host(nullptr);
  }

  bool on_idle(pc::Idle why) override {
    if (why != pc::Idle::KeyPoll) return false;
    // The prompt's own lines are typed only while the prompt waits: the shell is the current process.
    if (pc_.dos.shell_running() && pc_.dos.current_psp_now() == pc_.dos.root_psp()) {
      if (next_prompt_key_ < prompt_keys_.size()) {
        pc_.keyboard.type(prompt_keys_[next_prompt_key_++]);
        if (next_prompt_key_ == prompt_keys_.size() && program_at_prompt_) program_line_typed_ = true;
        return true;
      }
      if (program_line_typed_) {
        throw pc::MachineStop(kStatusUsage, "DOS could not start " + o_.program);
      }
    }
    if (runner_.on_key_poll()) return true;
    if (!window_ && runner_.used_up()) {
      throw pc::MachineStop(kStatusScriptUsedUp, "the key script is used up while the program waits for a key");
    }
    return false;
  }

  void on_text(std::string_view text) override {
    out_ << cp437_to_utf8(text);
    out_.flush();
  }

  void finish() {
    runner_.finish();
    if (runner_.keys_left() > 0) {
      err_ << "qimpc: the program ended with " << runner_.keys_left() << " scripted key(s) left untyped\n";
    }
    if (!o_.screenshot.empty()) report(write_png(o_.screenshot, frame()));
    if (!o_.record.empty()) {
      recorder_.add(frame(), pc_.m.clock().now_ns());
      report(recorder_.finish(o_.record, pc_.m.clock().now_ns()));
    }
    if (!o_.audio.empty()) {
      const auto tones = pc_.pit.tones();
      report(write_wav(o_.audio, tones, pc_.m.clock().now_ns()));
    }
  }
  bool capture_failed() const { return capture_failed_; }

 private:
  Frame frame() {
    Frame f{pc_.vga.frame_width(), pc_.vga.frame_height(), std::vector<uint32_t>(pc_.vga.frame_pixels())};
    pc_.vga.render(f.rgba);
    return f;
  }

  void snap(const std::string& path) { report(write_png(path, frame())); }

  void report(const Error& e) {
    if (e.empty()) return;
    err_ << "qimpc: " << e << "\n";
    capture_failed_ = true;
  }

  void schedule_frame() {
    next_frame_ns_ += kFrameNs;
    pc_.m.clock().schedule(next_frame_ns_, [this] { on_frame(); });
  }

  void on_frame() {
    const Frame f = frame();
    if (!o_.record.empty()) recorder_.add(f, pc_.m.clock().now_ns());
    if (window_) {
      window_->present(f);
      const bool open = window_->pump([this](pc::Key key, bool pressed) {
        pressed ? pc_.keyboard.press(key) : pc_.keyboard.release(key);
      });
      window_->set_tone(pc_.pit.sounding_hz());
      pace();
      if (!open) {
        window_->set_tone(0);
        throw pc::MachineStop(0, "the window was closed");
      }
    }
    schedule_frame();
  }

  // Keeps emulated time in step with the wall clock. When the host falls far behind (a busy machine, a
  // debugger), the emulated clock does not race to catch up: the reference moves instead.
  void pace() {
    using namespace std::chrono;
    const auto emulated = nanoseconds(pc_.m.clock().now_ns());
    const auto target = wall_start_ + emulated;
    const auto now = steady_clock::now();
    if (target > now) {
      std::this_thread::sleep_until(target);
    } else if (now - target > milliseconds(250)) {
      wall_start_ = now - emulated;
    }
  }

  const RunOptions& o_;
  pc::Pc& pc_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<Window> window_;
  ScriptRunner runner_;
  std::vector<pc::KeyItem> prompt_keys_;
  size_t next_prompt_key_{0};
  bool program_at_prompt_{false};
  bool program_line_typed_{false};
  GifRecorder recorder_;
  uint64_t next_frame_ns_{0};
  std::chrono::steady_clock::time_point wall_start_{};
  bool capture_failed_{false};
};

}  // namespace

int run_session(const RunOptions& o, const pc::ProgramRegistry& programs, std::ostream& out, std::ostream& err) {
  const KeyScript script = parse_key_script(o.keys);
  if (!script.ok()) {
    err << "qimpc: bad key script: " << script.error << "\n";
    return kStatusUsage;
  }
  if (!o.program.empty() && programs.find(o.program) == nullptr) {
    err << "qimpc: there is no built-in program " << o.program << "\n";
    return kStatusUsage;
  }
  // Without -c a program runs as the shell's child straight away; otherwise the session is the prompt.
  const bool at_prompt = o.program.empty() || !o.commands.empty();
  if (at_prompt && programs.find(kShell) == nullptr) {
    err << "qimpc: there is no command interpreter " << kShell << " to give a prompt\n";
    return kStatusUsage;
  }
  std::string tail;
  for (const std::string& a : o.args) tail += (tail.empty() ? "" : " ") + a;
  std::vector<std::string> lines = o.commands;
  if (at_prompt && !o.program.empty()) lines.push_back(o.program + (tail.empty() ? "" : " " + tail));
  const std::optional<std::vector<pc::KeyItem>> typed = prompt_keys(lines);
  if (!typed) {
    err << "qimpc: a -c command holds a character that cannot be typed\n";
    return kStatusUsage;
  }
  std::unique_ptr<Window> window;
  if (!o.headless) {
    std::string why;
    window = Window::open("QIM suite - " + (o.program.empty() ? std::string(kShell) : o.program), o.scale,
                          o.fullscreen, why);
    if (!window) {
      err << "qimpc: " << why << " (use --headless where there is no display)\n";
      return kStatusUsage;
    }
  }
  auto pc = std::make_unique<pc::Pc>(o.drive, programs);
  if (!pc->drive.ready()) {
    err << "qimpc: drive C: " << pc->drive.problem() << "\n";
    return kStatusUsage;
  }
  pc->m.clock().set_speed(o.speed);
  Session session(o, *pc, out, err, std::move(window), script.items, *typed, at_prompt && !o.program.empty());
  int status = 0;
  try {
    if (at_prompt) {
      status = pc->dos.run_shell(kShell);
      if (status < 0) {
        err << "qimpc: DOS could not start " << kShell << " (error " << -status << ")\n";
        status = kStatusUsage;
      }
    } else {
      status = pc->dos.exec(o.program, tail);
      if (status < 0) {
        err << "qimpc: DOS could not start " << o.program << " (error " << -status << ")\n";
        status = kStatusUsage;
      }
    }
  } catch (const ProgramEnded& end) {
    status = end.status;
  } catch (const pc::MachineStop& stop) {
    if (stop.status() != 0) err << "qimpc: " << stop.what() << "\n";
    status = stop.status();
  } catch (const pc::MachineFault& fault) {
    err << "qimpc: machine fault: " << fault.what() << "\n";
    status = kStatusMachineFault;
  }
  session.finish();
  if (status == 0 && session.capture_failed()) status = 1;
  return status;
}

}  // namespace qim::front
