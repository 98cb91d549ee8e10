// qim: the host tool of the QIM suite. One binary, subcommands, each in a file of its own
// (command_NAME.cpp) and listed here; the command line is read by command_line.cpp from each command's
// options.
//
// Exit status of every command: 0 when all went well, 1 when any file failed (the others are still
// done) or standard output could not be written, 2 for a bad command line.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "host/commands.h"
#include "host/messages.h"

namespace qim::host {

const std::vector<const Command*>& commands() {
  static const std::vector<const Command*> all = {
      &kInfoCommand,    &kTopngCommand,     &kToppmCommand,   &kTopcxCommand,
      &kFrompngCommand, &kFromppmCommand,   &kFrompcxCommand, &kFromCommand,
      &kShowCommand,    &kThumbnailCommand, &kHelpCommand,
  };
  return all;
}

const Command* find_command(std::string_view name) {
  for (const Command* c : commands()) {
    if (name == c->name) return c;
  }
  return nullptr;
}

namespace {

int run_command(const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("", "no command given");
  const std::string& name = args[0];
  if (name == "-h" || name == "--help") {
    print_main_help();
    return kOk;
  }
  if (name == "--version") {
    print_version();
    return kOk;
  }
  const Command* command = find_command(name);
  if (command == nullptr) return usage_error("", "unknown command '" + name + "'");
  Options o;
  const std::string error = parse(*command, {args.begin() + 1, args.end()}, o);
  if (!error.empty()) return usage_error(name, error);
  if (o.help) {
    print_help(*command);
    return kOk;
  }
  if (o.version) {
    print_version();
    return kOk;
  }
  return command->run(o);
}

int run(int argc, char** argv) {
  hold_standard_descriptors();
  const int status = run_command({argv + 1, argv + argc});
  if (!g_out.error().ok()) {
    report("standard output", g_out.error());
    return std::max(status, kFailed);
  }
  return status;
}

}  // namespace
}  // namespace qim::host

int main(int argc, char** argv) {
  return qim::host::run(argc, argv);
}
