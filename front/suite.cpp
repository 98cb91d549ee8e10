#include "front/suite.h"

#include <iostream>
#include <vector>

#include "converter/pcx2qim.h"
#include "demo/qimdemo.h"
#include "front/options.h"
#include "front/session.h"
#include "grabber/qimgrab.h"
#include "shell/command.h"
#include "viewer/qimview.h"

namespace qim::front {

void register_suite(pc::ProgramRegistry& programs) {
  shell::register_command(programs);
  viewer::register_qimview(programs);
  converter::register_pcx2qim(programs);
  demo::register_qimdemo(programs);
  grabber::register_qimgrab(programs);
}

int suite_main(int argc, char** argv, const std::string& fixed_program) {
  const std::vector<std::string> args(argv, argv + argc);
  const ParseResult parsed = parse_options(args, fixed_program);
  if (!parsed.options) {
    (parsed.status == 0 ? std::cout : std::cerr) << parsed.message;
    return parsed.status;
  }
  pc::ProgramRegistry programs;
  register_suite(programs);
  return run_session(*parsed.options, programs, std::cout, std::cerr);
}

}  // namespace qim::front
