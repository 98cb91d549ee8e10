/*
 * Turns a command line into one run of the virtual PC. The base name of argv[0] decides whether a
 * program is fixed, and that choice steers option parsing. For the demo, the drive may then be
 * replaced by a picture directory found relative to the executable, and absent pictures are
 * reported. Registration comes last before the session, which looks programs up in the filled
 * registry.
 */
#include "front/suite.h"

#include <iostream>
#include <vector>

#include "converter/pcx2qim.h"
#include "demo/qimdemo.h"
#include "front/options.h"
#include "front/session.h"
#include "grabber/qimgrab.h"
#include "lib/program_data.h"
#include "pc/dos/drive.h"
#include "runtime/console.h"
#include "shell/command.h"
#include "viewer/qimview.h"

namespace qim::front {

namespace fs = std::filesystem;

namespace {

struct CommandName {
  const char* command;
  const char* program;
};
constexpr CommandName kCommands[] = {{"qimview", "QIMVIEW"}, {"pcx2qim", "PCX2QIM"}, {"qimdemo", "QIMDEMO"}};

constexpr int kDemoPictures = 8;  // QIMDEMO1.QIM to QIMDEMO8.QIM

// The picture programs' data segment (lib/program_data.h) gives their console its whole block.
static_assert(lib::ProgramData::kConsole + runtime::Console::kDataBytes <= lib::ProgramData::kNameBuffer);

}  // namespace

void register_suite(pc::ProgramRegistry& programs) {
  shell::register_command(programs);
  viewer::register_qimview(programs);
  converter::register_pcx2qim(programs);
  demo::register_qimdemo(programs);
  grabber::register_qimgrab(programs);
}

// The match is exact and case-sensitive, so "QIMVIEW" typed in capitals yields the empty string.
std::string program_of_command(std::string_view name) {
  for (const CommandName& c : kCommands) {
    if (name == c.command) return c.program;
  }
  return {};
}

std::optional<fs::path> demo_pictures_for(const fs::path& self) {
  const fs::path dir = self.parent_path();
  // The installed location is tried first. For /usr/bin/qimdemo it is /usr/bin/../share/qim/demo,
  // which is returned as /usr/share/qim/demo.
  for (const fs::path& candidate : {dir / ".." / "share" / "qim" / "demo", dir / ".." / "demo-pictures"}) {
    // With an error code, a directory that can't be examined counts as absent instead of throwing.
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::string missing_demo_pictures(const fs::path& drive) {
  pc::DosDrive dos(drive);
  std::string missing;
  int count = 0;
  for (int i = 1; i <= kDemoPictures; ++i) {
    const std::string name = "QIMDEMO" + std::to_string(i) + ".QIM";
    // A drive that is not ready counts every picture as missing, which leads to the "holds none"
    // message below.
    if (!dos.ready() || !dos.open(name, pc::OpenAccess::Read).ok()) {
      missing += (missing.empty() ? "" : ", ") + name;
      ++count;
    }
  }
  if (count == 0) return {};
  if (count == kDemoPictures) {
    return "drive C: (" + drive.string() +
           ") holds none of the show's pictures QIMDEMO1.QIM to QIMDEMO8.QIM: the show will be black";
  }
  return "drive C: (" + drive.string() + ") lacks " + missing + " of the show's eight pictures";
}

int suite_main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string command = args.empty() ? "qimpc" : fs::path(args[0]).filename().string();
  const std::string fixed_program = program_of_command(command);
  const ParseResult parsed = parse_options(args, fixed_program);
  // No options means the run stops here: status 0 sends the message to standard output, any other
  // status to standard error.
  if (!parsed.options) {
    (parsed.status == 0 ? std::cout : std::cerr) << parsed.message;
    return parsed.status;
  }
  RunOptions options = *parsed.options;
  if (fixed_program == "QIMDEMO") {
    if (!options.drive_given) {
      std::error_code ec;
      // The link gives the executable's real location, so a symlink to the command elsewhere still
      // finds the pictures. If reading it fails, the drive stays as parsed.
      const fs::path self = fs::read_symlink("/proc/self/exe", ec);
      if (!ec) {
        if (const std::optional<fs::path> pictures = demo_pictures_for(self)) options.drive = *pictures;
      }
    }
    // Said before the show starts: the program itself finds out only picture by picture.
    if (options.commands.empty()) {
      // Only a warning: the session starts even when pictures are missing.
      if (const std::string missing = missing_demo_pictures(options.drive); !missing.empty()) {
        std::cerr << command << ": " << missing << "\n";
      }
    }
  }
  pc::ProgramRegistry programs;
  register_suite(programs);
  const int status = run_session(options, programs, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

}  // namespace qim::front
