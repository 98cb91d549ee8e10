// The page's front end for the commands' run: the plan runs on the canvas, paced by the browser's
// clock, or headless as the commands run it (the build's own converter runs so under node).
#include <memory>
#include <ostream>
#include <utility>

#include "front/session.h"
#include "front/sinks.h"
#include "front/web/canvas_screen.h"

namespace qim::front {

namespace {

// The screen as the machine left it: frames reach the canvas 60 times a second of emulated time, so
// what a program drew after the last of them (a closing banner, the prompt's last line) would never be
// seen. The canvas stays on this frame once the run has ended, as the native screenshot shows it.
class FinalFrame final : public CaptureSink {
 public:
  explicit FinalFrame(HostScreen& screen) : screen_(screen) {}
  void finish(SinkContext& run) override { screen_.present(run.frame()); }

 private:
  HostScreen& screen_;
};

}  // namespace

int run_session(const RunOptions& options, const pc::ProgramRegistry& programs, std::ostream& out,
                std::ostream& err) {
  SessionPlan plan;
  if (const hostio::Status s = plan_session(options, programs, plan); !s.ok()) {
    err << options.command << ": " << s.message() << "\n";
    return kStatusUsage;
  }
  FrontEnd front;
  CanvasScreen screen;
  if (plan.screen) {
    front.screen = &screen;
    front.time = page_time();
    front.sinks.push_back(std::make_unique<FinalFrame>(screen));
  }
  return run_plan(plan, programs, std::move(front), out, err);
}

}  // namespace qim::front
