#include "front/session.h"

#include <unistd.h>
#include <csignal>

#include <atomic>
#include <chrono>
#include <cstring>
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
// How often a run without frames looks for a signal, in emulated time.
constexpr uint64_t kWatchNs = pc::kNsPerSecond / 100;
// How often the sound recording writes what the speaker did.
constexpr uint64_t kAudioFlushNs = pc::kNsPerSecond;

// ---- signals -----------------------------------------------------------------------------------------

std::atomic<int> g_signal{0};

extern "C" void on_signal(int sig) {
  // The first signal asks for an orderly end at the next safe point, where captures are finished. A
  // second one, while that is still going on, ends the process at once, leaving no temporary file.
  int none = 0;
  if (!g_signal.compare_exchange_strong(none, sig)) {
    remove_temporaries_now();
    ::_exit(128 + g_signal.load());
  }
}

// Installs the handlers for the time of a run and puts back those that were there.
class SignalScope {
 public:
  SignalScope() {
    g_signal.store(0);
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &saved_[i]);
  }
  ~SignalScope() {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGPIPE};
  std::array<struct sigaction, 3> saved_{};
};

std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "signal " + std::to_string(sig);
  }
}

// ---- the session -------------------------------------------------------------------------------------

class Session final : public pc::MachineHost {
 public:
  Session(const RunOptions& o, pc::Pc& pc, std::ostream& out, std::ostream& err,
          std::unique_ptr<Window> window, std::vector<ScriptItem> script,
          std::vector<pc::KeyItem> prompt_keys, bool program_at_prompt)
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
    program_ = o.program.empty() ? std::string(kShell)
                                 : pc::ProgramRegistry::base_name(o.program).value_or(o.program);
    if (program_at_prompt_) {
      pc_.dos.set_exec_observer([this](const pc::Dos::ExecEnd& end) {
        if (program_line_typed_ && end.parent_psp == pc_.dos.root_psp()) throw ProgramEnded{end.exit_code};
      });
    }
    wall_start_ = std::chrono::steady_clock::now();
  }
  ~Session() override {
    pc_.dos.set_exec_observer(nullptr);
    pc_.m.set_host(nullptr);
  }

  // Creates the recordings' files: an output that cannot be made is refused before the run.
  bool start_captures() {
    if (!o_.record.empty()) {
      if (Error e = recorder_.start(o_.record); !e.empty()) return refuse(e);
      recording_ = true;
    }
    if (!o_.audio.empty()) {
      if (Error e = audio_.start(o_.audio); !e.empty()) return refuse(e);
      audio_live_ = true;
    }
    if (window_ || recording_) {
      schedule_frame();
    } else {
      schedule_watch();
    }
    return true;
  }

  bool on_idle(pc::Idle why) override {
    check_signal();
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
      throw pc::MachineStop(kStatusScriptUsedUp,
                            "the key script is used up while the program waits for a key");
    }
    return false;
  }

  void on_text(std::string_view text) override {
    out_ << cp437_to_utf8(text);
    out_.flush();
  }

  // The report also reaches the host: in graphics mode nothing else tells a headless run what happened.
  void on_error_report(std::string_view line) override {
    err_ << o_.command << ": " << program_ << " ended with \"" << line << "\"\n";
  }

  void finish() {
    if (window_) window_->set_tone(0);
    runner_.finish();
    if (runner_.keys_left() > 0) {
      err_ << o_.command << ": the program ended with " << runner_.keys_left()
           << " scripted key(s) left untyped\n";
    }
    const uint64_t now = pc_.m.clock().now_ns();
    if (!o_.screenshot.empty()) report(write_png(o_.screenshot, frame()));
    if (recording_) {
      report(recorder_.add(frame(), now));
      report(recorder_.finish(now));
      recording_ = false;
    }
    const auto tones = pc_.pit.tones();
    if (audio_live_) {
      report_once(audio_.advance(tones, now));
      report(audio_.finish(tones, now));
      audio_live_ = false;
    }
    if (window_wav_) {
      report_once(window_wav_->advance(tones, now));
      report(window_wav_->finish(tones, now));
      window_wav_.reset();
    }
  }
  bool capture_failed() const { return capture_failed_; }

 private:
  bool refuse(const Error& e) {
    err_ << o_.command << ": " << e << "\n";
    return false;
  }

  void check_signal() {
    if (const int sig = g_signal.load(); sig != 0) {
      throw pc::MachineStop(128 + sig, "ended by " + signal_name(sig));
    }
  }

  // Whether the screen may look different since the last frame: the adapter's change counters, and in
  // text mode the cells in RAM and the cursor, which the counters do not follow.
  bool screen_changed() {
    const pc::Vga& v = pc_.vga;
    bool changed = !have_frame_ || v.memory_generation() != memory_seen_ ||
                   v.colour_generation() != colour_seen_ || v.mode() != mode_seen_;
    if (v.mode() == pc::VideoMode::Text80x25) {
      const uint8_t* cells = pc_.m.ram() + pc::Vga::kTextBufferLinear;
      const pc::Cursor c = v.cursor();
      const bool cursor_moved = c.location != cursor_seen_.location ||
                                c.start_line != cursor_seen_.start_line ||
                                c.end_line != cursor_seen_.end_line || c.enabled != cursor_seen_.enabled;
      if (cursor_moved || std::memcmp(cells, cells_seen_.data(), cells_seen_.size()) != 0) {
        changed = true;
        std::memcpy(cells_seen_.data(), cells, cells_seen_.size());
        cursor_seen_ = c;
      }
    }
    return changed;
  }

  // The screen now; rendered again only when it may have changed, and only its colours when video
  // memory stayed as it was (a fade, colour cycling).
  const Frame& frame() {
    if (!screen_changed()) return frame_;
    pc::Vga& v = pc_.vga;
    const bool colours_only = have_frame_ && v.mode() == pc::VideoMode::Graphics640x480 &&
                              v.mode() == mode_seen_ && v.memory_generation() == memory_seen_;
    frame_.width = v.frame_width();
    frame_.height = v.frame_height();
    frame_.rgba.resize(v.frame_pixels());
    colours_only ? v.render_colours(frame_.rgba) : v.render(frame_.rgba);
    memory_seen_ = v.memory_generation();
    colour_seen_ = v.colour_generation();
    mode_seen_ = v.mode();
    have_frame_ = true;
    ++frame_serial_;
    return frame_;
  }

  void snap(const std::string& path) { report(write_png(path, frame())); }

  void report(const Error& e) {
    if (e.empty()) return;
    err_ << o_.command << ": " << e << "\n";
    capture_failed_ = true;
  }

  void schedule_frame() {
    next_frame_ns_ += kFrameNs;
    pc_.m.clock().schedule(next_frame_ns_, [this] { on_frame(); });
  }

  void schedule_watch() {
    pc_.m.clock().schedule(pc_.m.clock().now_ns() + kWatchNs, [this] {
      check_signal();
      flush_audio();
      schedule_watch();
    });
  }

  void flush_audio() {
    const uint64_t now = pc_.m.clock().now_ns();
    if (now - audio_flushed_ns_ < kAudioFlushNs || (!audio_live_ && !window_wav_)) return;
    audio_flushed_ns_ = now;
    const auto tones = pc_.pit.tones();
    if (audio_live_) report_once(audio_.advance(tones, now));
    if (window_wav_) report_once(window_wav_->advance(tones, now));
  }

  // A recording that is full says so and ends; the run goes on.
  void report_once(const Error& e) {
    if (!e.empty()) err_ << o_.command << ": " << e << "\n";
  }

  void on_frame() {
    check_signal();
    const Frame& f = frame();
    if (recording_ && recorded_serial_ != frame_serial_) {
      recorded_serial_ = frame_serial_;
      if (Error e = recorder_.add(f, pc_.m.clock().now_ns()); !e.empty()) {
        report(e);
        recording_ = false;
      }
    }
    flush_audio();
    if (window_) {
      if (presented_serial_ != frame_serial_) {
        presented_serial_ = frame_serial_;
        window_->present(f);
      }
      const bool open = window_->pump(
          [this](pc::Key key, bool pressed) {
            pressed ? pc_.keyboard.press(key) : pc_.keyboard.release(key);
          },
          [this](HostKey key) { host_key(key); });
      window_->set_tone(pc_.pit.sounding_hz());
      pace();
      if (!open) {
        window_->set_tone(0);
        throw pc::MachineStop(0, "the window was closed");
      }
    }
    schedule_frame();
  }

  void host_key(HostKey key) {
    if (key == HostKey::Screenshot) {
      const std::filesystem::path path = next_numbered(o_.capture_dir, "SCREEN", ".png");
      const Error e = write_png(path, frame());
      err_ << o_.command << ": " << (e.empty() ? "screenshot " + path.string() : e) << "\n";
      return;
    }
    const uint64_t now = pc_.m.clock().now_ns();
    if (window_wav_) {
      const auto tones = pc_.pit.tones();
      report_once(window_wav_->advance(tones, now));
      const Error e = window_wav_->finish(tones, now);
      err_ << o_.command << ": " << (e.empty() ? "sound recording " + window_wav_path_.string() + " ends" : e)
           << "\n";
      window_wav_.reset();
      return;
    }
    window_wav_path_ = next_numbered(o_.capture_dir, "SOUND", ".wav");
    window_wav_ = std::make_unique<WavRecorder>();
    if (Error e = window_wav_->start(window_wav_path_, now); !e.empty()) {
      err_ << o_.command << ": " << e << "\n";
      window_wav_.reset();
      return;
    }
    err_ << o_.command << ": sound recording " << window_wav_path_.string()
         << " begins (Ctrl+Alt+W ends it)\n";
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
  std::string program_;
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
  bool recording_{false};
  WavRecorder audio_;
  bool audio_live_{false};
  uint64_t audio_flushed_ns_{0};
  std::unique_ptr<WavRecorder> window_wav_;
  std::filesystem::path window_wav_path_;
  uint64_t next_frame_ns_{0};
  std::chrono::steady_clock::time_point wall_start_{};
  bool capture_failed_{false};

  Frame frame_;
  bool have_frame_{false};
  uint64_t frame_serial_{0};  // moves with every render; the window and the recording follow it
  uint64_t presented_serial_{0};
  uint64_t recorded_serial_{0};
  uint64_t memory_seen_{0};
  uint64_t colour_seen_{0};
  pc::VideoMode mode_seen_{pc::VideoMode::Text80x25};
  std::array<uint8_t, pc::Vga::kTextColumns * pc::Vga::kTextRows * 2> cells_seen_{};
  pc::Cursor cursor_seen_{};
};

std::string program_list(const pc::ProgramRegistry& programs) {
  std::string s;
  for (const pc::ProgramInfo& p : programs.all()) s += (s.empty() ? "" : ", ") + p.name;
  return s;
}

}  // namespace

int run_session(const RunOptions& o, const pc::ProgramRegistry& programs, std::ostream& out,
                std::ostream& err) {
  const KeyScript script = parse_key_script(o.keys);
  if (!script.ok()) {
    err << o.command << ": bad key script: " << script.error << "\n";
    return kStatusUsage;
  }
  for (const ScriptItem& item : script.items) {
    if (const auto* snap = std::get_if<SnapItem>(&item)) {
      if (Error e = check_output(snap->path, CaptureKind::Png); !e.empty()) {
        err << o.command << ": {snap:" << snap->path << "}: " << e << "\n";
        return kStatusUsage;
      }
    }
  }
  if (!o.program.empty() && programs.find(o.program) == nullptr) {
    err << o.command << ": there is no built-in program " << o.program
        << " (there are: " << program_list(programs) << ")\n";
    return kStatusUsage;
  }
  // Without -c a program runs as the shell's child straight away; otherwise the session is the prompt.
  const bool at_prompt = o.program.empty() || !o.commands.empty();
  if (at_prompt && programs.find(kShell) == nullptr) {
    err << o.command << ": there is no command interpreter " << kShell << " to give a prompt\n";
    return kStatusUsage;
  }
  std::string tail;
  for (const std::string& a : o.args) tail += (tail.empty() ? "" : " ") + a;
  std::vector<std::string> lines = o.commands;
  if (at_prompt && !o.program.empty()) lines.push_back(o.program + (tail.empty() ? "" : " " + tail));
  const std::optional<std::vector<pc::KeyItem>> typed = prompt_keys(lines);
  if (!typed) {
    err << o.command << ": a -c command holds a character that cannot be typed\n";
    return kStatusUsage;
  }
  SignalScope signals;
  std::unique_ptr<Window> window;
  if (!o.headless) {
    std::string why;
    std::string notice;
    const std::string name = o.program.empty()
                                 ? std::string(kShell)
                                 : pc::ProgramRegistry::base_name(o.program).value_or(o.program);
    window = Window::open({name + " - QIM suite", o.scale, o.fullscreen, o.sound}, why, notice);
    if (!window) {
      err << o.command << ": " << why << "; use --headless to run without a window\n";
      return kStatusUsage;
    }
    if (!notice.empty()) err << o.command << ": " << notice << "\n";
  }
  auto pc = std::make_unique<pc::Pc>(o.drive, programs);
  if (!pc->drive.ready()) {
    err << o.command << ": drive C: " << pc->drive.problem() << "\n";
    return kStatusUsage;
  }
  pc->m.clock().set_speed(o.speed);
  Session session(o, *pc, out, err, std::move(window), script.items, *typed, at_prompt && !o.program.empty());
  if (!session.start_captures()) return kStatusUsage;
  int status = 0;
  try {
    const std::string& started = at_prompt ? std::string(kShell) : o.program;
    status = at_prompt ? pc->dos.run_shell(kShell) : pc->dos.exec(o.program, tail);
    if (status < 0) {
      err << o.command << ": DOS could not start " << started << " (error " << -status << ")\n";
      status = kStatusUsage;
    }
  } catch (const ProgramEnded& end) {
    status = end.status;
  } catch (const pc::MachineStop& stop) {
    if (stop.status() != 0) err << o.command << ": " << stop.what() << "\n";
    status = stop.status();
  } catch (const pc::MachineFault& fault) {
    err << o.command << ": machine fault: " << fault.what() << "\n";
    status = kStatusMachineFault;
  }
  session.finish();
  if (status == 0 && session.capture_failed()) status = 1;
  // A signal that came while the captures were being finished still ends the run as that signal.
  if (const int sig = g_signal.load(); sig != 0 && status < 128) status = 128 + sig;
  return status;
}

}  // namespace qim::front
