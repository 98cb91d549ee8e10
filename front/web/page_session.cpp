// The page's front end for the commands' run: the plan runs on the canvas, paced by the browser's
// clock, or headless as the commands run it (the build's own converter runs so under node).
#include <ostream>
#include <utility>

#include "front/session.h"
#include "front/web/canvas_screen.h"

namespace qim::front {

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
  }
  return run_plan(plan, programs, std::move(front), out, err);
}

}  // namespace qim::front
