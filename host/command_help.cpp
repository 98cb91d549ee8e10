// qim help, qim --help and qim COMMAND --help: the tool's and the commands' help, and the version.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/commands.h"
#include "host/messages.h"

#ifndef QIM_VERSION
// A build may define its own value, which must be a string literal: print_version joins it to the
// text around it by literal concatenation.
#define QIM_VERSION "0"
#endif

namespace qim::host {

// The whole text is gathered first and put out in one call.
void print_main_help() {
  std::string text =
      "Usage: qim COMMAND [OPTION]... [FILE]...\n"
      "Inspects, converts and shows QIM pictures: 640x480, 16 colours of the VGA's 6-bit DAC.\n"
      "\n"
      "Commands:\n";
  // Commands and options in one column.
  std::size_t column = 0;
  // A command's label is two spaces and its name, and at least two more spaces follow, hence 4:
  // "thumbnail" needs 9 + 4 = 13. option_label already holds its indent, so options add 2: "
  // --version" is 15 characters and needs 17. The widest entry sets the column for both lists.
  for (const Command* c : commands()) column = std::max(column, std::strlen(c->name) + 4);
  for (const Option* option : {&kHelp, &kVersion})
    column = std::max(column, option_label(*option).size() + 2);
  // help_entry pads by `column` less the label's size, which is unsigned, so the loops above must
  // have measured every label printed here.
  for (const Command* c : commands()) text += help_entry(std::string("  ") + c->name, c->summary, column);
  text +=
      "\n"
      "'qim COMMAND --help' or 'qim help COMMAND' describes a command and its options.\n"
      "\n"
      "Options:\n";
  for (const Option* option : {&kHelp, &kVersion})
    text += help_entry(option_label(*option), option->help, column);
  text +=
      "\n"
      "A FILE of '-' is standard input, and so is no FILE when standard input is not a terminal; its\n"
      "output goes to standard output. Conversions write each output beside its input with the new\n"
      "extension (or into the directory of -o, or as the one file -o names), replace no existing file\n"
      "without --force and never an input, write every output to a temporary file and rename it when\n"
      "complete, convert several files at a time (-j), and go on after a file that fails.\n"
      "\n"
      "Exit status: 0 when all went well, 1 when any file failed or standard output could not be written,\n"
      "2 for a bad command line.\n";
  g_out.put(text);
}

// Unlike the main help, the column is measured over this command's options alone. The notes follow
// as they are, each bringing its own line breaks.
void print_help(const Command& c) {
  std::string text = std::string(c.usage) + "\nOptions:\n";
  std::size_t column = 0;
  for (const Option* option : c.options) column = std::max(column, option_label(*option).size() + 2);
  for (const Option* option : c.options) text += help_entry(option_label(*option), option->help, column);
  for (const char* note : c.notes) text += note;
  g_out.put(text);
}

void print_version() {
  g_out.put("qim (QIM suite) " QIM_VERSION "\n");
}

namespace {

// parse has already run `check`, so there is at most one operand here. An unknown name ends in
// usage_error, whose result becomes the exit status.
int run_help(const Options& o) {
  if (o.files.empty()) {
    print_main_help();
    return kOk;
  }
  const Command* command = find_command(o.files[0]);
  if (command == nullptr) return usage_error("help", "unknown command '" + o.files[0] + "'");
  print_help(*command);
  return kOk;
}

}  // namespace

// `least_files` is 0 so that a bare 'qim help' passes parse. `reads_stdin` must stay false:
// otherwise, with standard input not a terminal, parse would add "-" and it would be looked up as
// a command name.
const Command kHelpCommand{
    .name = "help",
    .summary = "this help, or a command's ('qim help COMMAND')",
    .usage =
        "Usage: qim help [COMMAND]\n"
        "Describes qim, or COMMAND and its options (the same as 'qim COMMAND --help').\n",
    .options = {&kNothingMore, &kNothingLess, &kHelp, &kVersion},
    .check =
        [](const Options& o) {
          return o.files.size() > 1 ? std::string("takes one command") : std::string();
        },
    .run = run_help,
    .least_files = 0,
};

}  // namespace qim::host
