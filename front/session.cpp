#include "front/session.h"

#include <chrono>
#include <memory>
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

class Session final : public pc::MachineHost {
 public:
  Session(const RunOptions& o, pc::Pc& pc, std::ostream& out, std::ostream& err, std::unique_ptr<Window> window,
          std::vector<ScriptItem> script)
      : o_(o),
        pc_(pc),
        out_(out),
        err_(err),
        window_(std::move(window)),
        runner_(
            pc.m, std::move(script), [this](const pc::KeyItem& k) { pc_.keyboard.type(k); },
            [this](const std::string& path) { snap(path); }) {
    pc_.m.set_host(this);
    if (window_ || !o_.record.empty()) schedule_frame();
    wall_start_ = std::chrono::steady_clock::now();
  }
  ~Session() override { pc_.m.set_host(nullptr); }

  bool on_idle(pc::Idle why) override {
    if (why != pc::Idle::KeyPoll) return false;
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
  if (programs.find(o.program) == nullptr) {
    err << "qimpc: there is no built-in program " << o.program << "\n";
    return kStatusUsage;
  }
  std::unique_ptr<Window> window;
  if (!o.headless) {
    std::string why;
    window = Window::open("QIM suite - " + o.program, o.scale, o.fullscreen, why);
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
  Session session(o, *pc, out, err, std::move(window), script.items);
  std::string tail;
  for (const std::string& a : o.args) tail += (tail.empty() ? "" : " ") + a;
  int status = 0;
  try {
    status = pc->dos.exec(o.program, tail);
    if (status < 0) {
      err << "qimpc: DOS could not start " << o.program << " (error " << -status << ")\n";
      status = kStatusUsage;
    }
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
