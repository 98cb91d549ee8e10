// The suite's commands: qimpc boots the virtual PC with any built-in program; qimview, pcx2qim and qimdemo
// are the same command with the program fixed.
#pragma once

#include <string>

#include "pc/dos/programs.h"

namespace qim::front {

// Registers every program of the suite: the one list, used by the commands and by the tests.
void register_suite(pc::ProgramRegistry& programs);

int suite_main(int argc, char** argv, const std::string& fixed_program);

}  // namespace qim::front
