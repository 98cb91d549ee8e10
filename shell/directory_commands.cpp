// CD, MD and RD.
#include "shell/command_parts.h"

namespace qim::shell::detail {

// Runs CD, MD and RD: each parses its operands, checks their drives and hands the first one to a
// DOS service through directory_call, whose DosError then picks the message. Operands after the
// first are not used. CD without a name, or with a bare C:, prints the current directory.
void Command::cd(std::string_view args) {
  switches_.clear();
  const auto ops = operands(args);
  if (!ops || !drives_known(*ops)) return;
  if (ops->empty() || upper((*ops)[0]) == "C:") {
    say(current_directory());
    return;
  }
  if (directory_call(pc::change_directory, (*ops)[0]) != DosError::None) fail("Invalid directory");
}

void Command::md(std::string_view args) {
  switches_.clear();
  const auto ops = operands(args);
  if (!ops) return;
  if (ops->empty()) return fail("Required parameter missing");
  if (!drives_known(*ops)) return;
  if (directory_call(pc::make_directory, (*ops)[0]) != DosError::None) fail("Unable to create directory");
}

void Command::rd(std::string_view args) {
  switches_.clear();
  const auto ops = operands(args);
  if (!ops) return;
  if (ops->empty()) return fail("Required parameter missing");
  if (!drives_known(*ops)) return;
  const DosError e = directory_call(pc::remove_directory, (*ops)[0]);
  if (e == DosError::None) return;
  // This one error gets its own text; the rest share the message below.
  if (e == DosError::CurrentDirectory) return fail("Attempt to remove current directory - " + (*ops)[0]);
  fail("Invalid path, not directory,\r\nor directory not empty");
}

}  // namespace qim::shell::detail
