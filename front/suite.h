// The suite's commands: qimpc boots the virtual PC with any built-in program; qimview, pcx2qim and qimdemo
// are the same program started under another name, the program then fixed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pc/dos/programs.h"

namespace qim::front {

// Registers every program of the suite: the one list, used by the commands and by the tests.
void register_suite(pc::ProgramRegistry& programs);

// The built-in program that the command `name` (argv[0]'s base name) runs: "QIMVIEW" for qimview, and so
// on; empty for qimpc and for any name that is none of the commands (a copy under another name is qimpc).
std::string program_of_command(std::string_view name);

// The demo's pictures for a program at `self` (its own location, links resolved): share/qim/demo of the
// prefix it is installed under, else the build tree's demo-pictures beside its directory. Empty when
// neither is there.
std::optional<std::filesystem::path> demo_pictures_for(const std::filesystem::path& self);

// One line that names the demo's pictures that drive C: on `drive` lacks (as DOS would look for them),
// or empty when all eight are there.
std::string missing_demo_pictures(const std::filesystem::path& drive);

int suite_main(int argc, char** argv);

}  // namespace qim::front
