#include "front/session.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <ostream>
#include <utility>

#include "front/cp437.h"
#include "front/frame_source.h"
#include "front/prompt_typer.h"
#include "front/script_runner.h"
#include "front/sinks.h"
#include "pc/pc.h"

namespace qim::front {

using hostio::Status;
using hostio::StatusCode;

namespace {

constexpr uint64_t kFrameNs = pc::kNsPerSecond / 60;
constexpr const char* kShell = "COMMAND";
// How often a run without frames looks for a signal, in emulated time.
constexpr uint64_t kWatchNs = pc::kNsPerSecond / 100;
// How often the sound recordings write what the speaker did.
constexpr uint64_t kAudioFlushNs = pc::kNsPerSecond;

Status usage(std::string message) {
  return Status::error(StatusCode::Usage, std::move(message));
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "signal " + std::to_string(sig);
  }
}

// ---- the session -------------------------------------------------------------------------------------

// The plan's captures, in the order in which they are finished.
std::vector<std::unique_ptr<CaptureSink>> plan_sinks(const SessionPlan& plan) {
  std::vector<std::unique_ptr<CaptureSink>> sinks;
  const CaptureWriter& writer = capture_writer();
  if (!plan.screenshot.empty()) sinks.push_back(writer.sink(CaptureKind::Png, plan.screenshot));
  if (!plan.record.empty()) sinks.push_back(writer.sink(CaptureKind::Gif, plan.record));
  if (!plan.audio.empty()) sinks.push_back(writer.sink(CaptureKind::Wav, plan.audio));
  return sinks;
}

// The machine's host for one run: it types the prompt's lines and the key script, hands frames and the
// speaker to the sinks and the screen, and paces a run on a screen.
class Session final : public pc::MachineHost, private SinkContext {
 public:
  Session(const SessionPlan& plan, pc::Pc& pc, std::ostream& out, std::ostream& err, FrontEnd front)
      : plan_(plan),
        pc_(pc),
        out_(out),
        err_(err),
        screen_(front.screen),
        stop_signal_(front.stop_signal),
        frames_(pc.m, pc.vga),
        sinks_(plan_sinks(plan)),
        typer_(pc, plan.prompt_keys, plan.program_at_prompt),
        runner_(
            pc.m, plan.script, [this](const pc::KeyItem& k) { pc_.keyboard.type(k); },
            [this](const std::string& path) { fail(capture_writer().screenshot(path, frame())); }) {
    for (auto& sink : front.sinks) sinks_.push_back(std::move(sink));
    pc_.m.set_host(this);
    if (screen_) pacer_.emplace(std::move(front.time));
  }
  ~Session() override { pc_.m.set_host(nullptr); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Creates the captures' files: an output that cannot be made is refused before the run.
  bool start() {
    for (auto& sink : sinks_) {
      if (const Status s = sink->start(*this); !s.ok()) {
        say(s.message());
        return false;
      }
    }
    if (screen_ || any_wants_frames()) {
      schedule_frame();
    } else {
      schedule_watch();
    }
    return true;
  }

  bool on_idle(pc::Idle why) override {
    // The program waits for a key or for the clock: what it wrote so far must be seen now.
    flush_text();
    check_signal();
    if (why != pc::Idle::KeyPoll) return false;
    switch (typer_.on_key_poll()) {
      case PromptTyper::Poll::Typed:
        return true;
      case PromptTyper::Poll::ProgramNotStarted:
        throw pc::MachineStop(kStatusUsage, "DOS could not start " + plan_.program);
      case PromptTyper::Poll::Nothing:
        break;
    }
    if (runner_.on_key_poll()) return true;
    // Headless, a question of a -c command that the script does not answer reads the end of input; in
    // a window the person at it answers.
    if (!screen_ && runner_.used_up() && typer_.end_input()) return true;
    if (!screen_ && runner_.used_up()) {
      throw pc::MachineStop(kStatusScriptUsedUp,
                            "the key script is used up while the program waits for a key");
    }
    return false;
  }

  // Text goes out a line at a time (a long line in pieces of kTextPiece bytes), and whatever is left
  // of a line goes out before the program waits and before any message on the error stream.
  void on_text(std::string_view text) override {
    text_ += cp437_to_utf8(text);
    const size_t line_end = text_.rfind('\n');
    if (line_end != std::string::npos) {
      write_text(line_end + 1);
    } else if (text_.size() >= kTextPiece) {
      write_text(text_.size());
    }
  }
  void flush_text() {
    if (!text_.empty()) write_text(text_.size());
  }
  // The error stream, after the text written before it.
  std::ostream& err() {
    flush_text();
    return err_;
  }

  // The report also reaches the host: in graphics mode nothing else tells a headless run what happened.
  void on_error_report(std::string_view line) override {
    err() << plan_.command << ": " << plan_.name << " ended with \"" << line << "\"\n";
  }

  void finish() {
    flush_text();
    if (screen_) screen_->set_tone(0);
    runner_.finish();
    if (runner_.keys_left() > 0) {
      err() << plan_.command << ": the program ended with " << runner_.keys_left()
            << " scripted key(s) left untyped\n";
    }
    for (auto& sink : sinks_) sink->finish(*this);
  }
  // A capture could not be written, or standard output lost text.
  bool failed() const { return failed_; }

 private:
  // ---- what the sinks see
  const Frame& frame() override { return frames_.frame(); }
  std::vector<pc::Tone> tones() override { return pc_.pit.tones(); }
  uint64_t now_ns() override { return pc_.m.clock().now_ns(); }
  void fail(const Status& s) override {
    if (s.ok()) return;
    say(s.message());
    failed_ = true;
  }
  void notice(const Status& s) override {
    if (!s.ok()) say(s.message());
  }
  void say(const std::string& line) override { err() << plan_.command << ": " << line << "\n"; }
  void notify(const std::string& line) override {
    if (screen_) screen_->notify(line);
  }

  bool any_wants_frames() const {
    for (const auto& sink : sinks_) {
      if (sink->wants_frames()) return true;
    }
    return false;
  }

  void check_signal() {
    if (const int sig = stop_signal_ != nullptr ? stop_signal_() : 0; sig != 0) {
      throw pc::MachineStop(128 + sig, "ended by " + signal_name(sig));
    }
  }

  static constexpr size_t kTextPiece = 4096;

  void write_text(size_t bytes) {
    const std::string piece = text_.substr(0, bytes);
    text_.erase(0, bytes);
    if (!out_) return;
    errno = 0;
    out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out_.flush();
    if (!out_) {
      // Text that was lost is a failure of the run (status 1 where it would be 0), said once. A closed
      // pipe says nothing here: its SIGPIPE ends the run with 141.
      const int e = errno;
      if (e != EPIPE) {
        say(std::string("cannot write standard output") +
            (e != 0 ? std::string(": ") + std::strerror(e) : ""));
        failed_ = true;
      }
    }
  }

  void schedule_frame() {
    next_frame_ns_ += kFrameNs;
    pc_.m.clock().schedule(next_frame_ns_, [this] { on_frame(); });
  }

  void schedule_watch() {
    pc_.m.clock().schedule(pc_.m.clock().now_ns() + kWatchNs, [this] {
      check_signal();
      flush_sound();
      schedule_watch();
    });
  }

  void flush_sound() {
    const uint64_t now = now_ns();
    if (now - sound_flushed_ns_ < kAudioFlushNs) return;
    bool any = false;
    for (const auto& sink : sinks_) any = any || sink->wants_sound();
    if (!any) return;
    sound_flushed_ns_ = now;
    for (auto& sink : sinks_) {
      if (sink->wants_sound()) sink->sound(*this);
    }
  }

  void on_frame() {
    check_signal();
    const Frame& f = frame();
    if (any_wants_frames() && delivered_serial_ != frames_.serial()) {
      delivered_serial_ = frames_.serial();
      for (auto& sink : sinks_) {
        if (sink->wants_frames()) sink->frame(*this);
      }
    }
    flush_sound();
    if (screen_) {
      if (presented_serial_ != frames_.serial()) {
        presented_serial_ = frames_.serial();
        screen_->present(f);
      }
      const bool open = screen_->pump(
          [this](pc::Key key, bool pressed) {
            pressed ? pc_.keyboard.press(key) : pc_.keyboard.release(key);
          },
          [this](HostKey key) {
            for (auto& sink : sinks_) sink->host_key(key, *this);
          });
      screen_->set_tone(pc_.pit.sounding_hz());
      pacer_->pace(now_ns());
      if (!open) {
        screen_->set_tone(0);
        throw pc::MachineStop(0, "the window was closed");
      }
    }
    schedule_frame();
  }

  const SessionPlan& plan_;
  pc::Pc& pc_;
  std::ostream& out_;
  std::ostream& err_;
  HostScreen* screen_;
  int (*stop_signal_)();
  std::optional<Pacer> pacer_;
  FrameSource frames_;
  std::vector<std::unique_ptr<CaptureSink>> sinks_;
  PromptTyper typer_;
  ScriptRunner runner_;
  uint64_t next_frame_ns_{0};
  uint64_t sound_flushed_ns_{0};
  uint64_t presented_serial_{0};
  uint64_t delivered_serial_{0};
  bool failed_{false};
  std::string text_;  // written by the program, not yet on the output
};

std::string program_list(const pc::ProgramRegistry& programs) {
  std::string s;
  for (const pc::ProgramInfo& p : programs.all()) s += (s.empty() ? "" : ", ") + p.name;
  return s;
}

}  // namespace

Status plan_session(const RunOptions& o, const pc::ProgramRegistry& programs, SessionPlan& plan) {
  KeyScript script = parse_key_script(o.keys);
  if (!script.ok()) return usage("bad key script: " + script.error);
  for (const ScriptItem& item : script.items) {
    if (const auto* snap = std::get_if<SnapItem>(&item)) {
      if (const Status s = capture_writer().check_output(snap->path, CaptureKind::Png); !s.ok()) {
        return usage("{snap:" + snap->path + "}: " + s.message());
      }
    }
  }
  if (!o.program.empty() && programs.find(o.program) == nullptr) {
    return usage("there is no built-in program " + o.program + " (there are: " + program_list(programs) +
                 ")");
  }
  // Without -c a program runs as the shell's child straight away; otherwise the session is the prompt.
  const bool at_prompt = o.program.empty() || !o.commands.empty();
  if (at_prompt && programs.find(kShell) == nullptr) {
    return usage(std::string("there is no command interpreter ") + kShell + " to give a prompt");
  }
  std::string tail;
  for (const std::string& a : o.args) tail += (tail.empty() ? "" : " ") + a;
  std::vector<std::string> lines = o.commands;
  if (at_prompt && !o.program.empty()) lines.push_back(o.program + (tail.empty() ? "" : " " + tail));
  std::optional<std::vector<pc::KeyItem>> typed = prompt_keys(lines);
  if (!typed) return usage("a -c command holds a character that cannot be typed");

  plan = SessionPlan{};
  plan.command = o.command;
  plan.program = o.program;
  plan.name =
      o.program.empty() ? std::string(kShell) : pc::ProgramRegistry::base_name(o.program).value_or(o.program);
  plan.tail = std::move(tail);
  plan.at_prompt = at_prompt;
  plan.prompt_keys = std::move(*typed);
  plan.program_at_prompt = at_prompt && !o.program.empty();
  plan.script = std::move(script.items);
  plan.drive = o.drive;
  plan.speed = o.speed;
  if (!o.headless)
    plan.screen = ScreenSettings{plan.name + " - QIM suite", o.scale, o.fullscreen, o.scaling, o.sound};
  plan.capture_dir = o.capture_dir;
  plan.screenshot = o.screenshot;
  plan.record = o.record;
  plan.audio = o.audio;
  return {};
}

int run_plan(const SessionPlan& plan, const pc::ProgramRegistry& programs, FrontEnd front, std::ostream& out,
             std::ostream& err) {
  auto pc = std::make_unique<pc::Pc>(plan.drive, programs);
  if (!pc->drive.ready()) {
    err << plan.command << ": drive C: " << pc->drive.problem() << "\n";
    return kStatusUsage;
  }
  pc->m.clock().set_speed(plan.speed);
  pc->drive.watch_temporaries(std::move(front.temporaries));
  Session session(plan, *pc, out, err, std::move(front));
  if (!session.start()) return kStatusUsage;
  int status = 0;
  try {
    const std::string& started = plan.at_prompt ? std::string(kShell) : plan.program;
    status = plan.at_prompt ? pc->dos.run_shell(kShell) : pc->dos.exec(plan.program, plan.tail);
    if (status < 0) {
      session.err() << plan.command << ": DOS could not start " << started << " (error " << -status << ")\n";
      status = kStatusUsage;
    }
  } catch (const ProgramEnded& end) {
    status = end.status;
  } catch (const pc::MachineStop& stop) {
    if (stop.status() != 0) session.err() << plan.command << ": " << stop.what() << "\n";
    status = stop.status();
  } catch (const pc::MachineFault& fault) {
    session.err() << plan.command << ": machine fault: " << fault.what() << "\n";
    status = kStatusMachineFault;
  }
  session.finish();
  if (status == 0 && session.failed()) status = 1;
  return status;
}

}  // namespace qim::front
