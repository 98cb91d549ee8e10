// The commands' front end: the SDL window, or a headless run, with the signals that end a run in order
// (hostio's one scheme for the host programs).
#include "front/session.h"

#include <chrono>
#include <ostream>
#include <thread>
#include <utility>

#include "front/native/capture_sinks.h"
#include "front/native/window.h"
#include "hostio/signals.h"

namespace qim::front {

using hostio::Status;

int run_session(const RunOptions& o, const pc::ProgramRegistry& programs, std::ostream& out,
                std::ostream& err) {
  SessionPlan plan;
  if (const Status s = plan_session(o, programs, plan); !s.ok()) {
    err << o.command << ": " << s.message() << "\n";
    return kStatusUsage;
  }
  // The first SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the run at its next safe point with its captures
  // finished; a second one, while they are, ends the process at once without temporaries.
  const hostio::SignalScope signals(hostio::SignalPolicy::FinishFirst);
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
  front.stop_signal = &hostio::SignalScope::pending;
  front.temporaries.made = [](const std::string& path) { return hostio::register_temporary(path.c_str()); };
  front.temporaries.gone = [](int ticket) { hostio::unregister_temporary(ticket); };
  int status = run_plan(plan, programs, std::move(front), out, err);
  // A signal that came while the captures were being finished still ends the run as that signal.
  if (const int sig = hostio::SignalScope::pending(); sig != 0 && status < 128) status = 128 + sig;
  return status;
}

}  // namespace qim::front
