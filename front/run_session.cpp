// The commands' front end: the SDL window, or a headless run, with the signals that end a run in order.
#include "front/session.h"

#include <unistd.h>
#include <csignal>

#include <array>
#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <utility>

#include "front/capture.h"
#include "front/window.h"

namespace qim::front {

using hostio::Status;

namespace {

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

}  // namespace

int run_session(const RunOptions& o, const pc::ProgramRegistry& programs, std::ostream& out,
                std::ostream& err) {
  SessionPlan plan;
  if (const Status s = plan_session(o, programs, plan); !s.ok()) {
    err << o.command << ": " << s.message() << "\n";
    return kStatusUsage;
  }
  SignalScope signals;
  FrontEnd front;
  std::unique_ptr<Window> window;
  if (plan.screen) {
    Status why;
    std::string notice;
    window = Window::open(*plan.screen, why, notice);
    if (!window) {
      err << o.command << ": " << why.message() << "; use --headless to run without a window\n";
      return kStatusUsage;
    }
    if (!notice.empty()) err << o.command << ": " << notice << "\n";
    front.screen = window.get();
    // The window's one real-time wait: the thread sleeps until the wall clock has caught up.
    front.time = steady_time([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
    front.sinks.push_back(screenshot_key(plan.capture_dir));
    front.sinks.push_back(sound_recording_key(plan.capture_dir));
  }
  front.stop_signal = [] { return g_signal.load(); };
  int status = run_plan(plan, programs, std::move(front), out, err);
  // A signal that came while the captures were being finished still ends the run as that signal.
  if (const int sig = g_signal.load(); sig != 0 && status < 128) status = 128 + sig;
  return status;
}

}  // namespace qim::front
