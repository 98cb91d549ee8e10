// Types the -c commands at the DOS prompt, and the program's own line after them when the session's
// program runs at the prompt; that program's end then ends the session.
//
// A line's keys are typed only while the prompt itself waits for a command line (Dos::prompt_waiting),
// one key per look at the keyboard: the programs that the lines start, and a question that a line's
// command asks (DEL's "Are you sure (Y/N)?", TYPE CON), get their keys from the key script. When the
// script has none left for such a question of the shell, end_input() types the end of input (Ctrl+Z and
// Enter), which the shell takes as a No, and the commands go on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pc/hw/keys.h"
#include "pc/pc.h"

namespace qim::front {

// The keys of lines typed at the prompt: each line's characters, then Enter. Empty when a line holds a
// character that cannot be typed.
std::optional<std::vector<pc::KeyItem>> prompt_keys(const std::vector<std::string>& lines);

// The end of the session's program when it ran at the prompt: its exit code is the session's status.
// Thrown out of the machine; not an std::exception, so that nothing on the way out takes it for a fault.
struct ProgramEnded {
  int status{0};
};

class PromptTyper {
 public:
  // `keys` are the lines' keys. With `last_line_starts_program`, the last line starts the session's
  // program: when that program ends, ProgramEnded carries its exit code out of the machine.
  PromptTyper(pc::Pc& pc, std::vector<pc::KeyItem> keys, bool last_line_starts_program);
  ~PromptTyper();
  PromptTyper(const PromptTyper&) = delete;
  PromptTyper& operator=(const PromptTyper&) = delete;

  enum class Poll {
    Typed,              // a key of a line was typed
    Nothing,            // the prompt is not waiting, or every line was typed
    ProgramNotStarted,  // the program's line was typed and the prompt waits again: DOS could not start it
  };
  // The machine polled the keyboard and found nothing.
  Poll on_key_poll();
  // The key script has nothing more: when the shell asks a question for a command that was typed here,
  // types the end of input into it (true). Otherwise nothing (false).
  bool end_input();

 private:
  pc::Pc& pc_;
  std::vector<pc::KeyItem> keys_;
  size_t next_{0};
  std::vector<pc::KeyItem> end_keys_;  // Ctrl+Z, Enter
  size_t ending_{0};                   // the next of end_keys_ to type; all typed when at the end
  bool in_command_{false};             // a line typed here is being carried out by the shell
  bool last_line_starts_program_{false};
  bool program_line_typed_{false};
};

}  // namespace qim::front
