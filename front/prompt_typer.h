// Types the -c commands at the DOS prompt, and the program's own line after them when the session's
// program runs at the prompt; that program's end then ends the session.
//
// A line's keys are typed only while the prompt waits for a line (the shell is the current process), one
// key per look at the keyboard, so the programs that the lines start get their keys from the key script.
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

 private:
  pc::Pc& pc_;
  std::vector<pc::KeyItem> keys_;
  size_t next_{0};
  bool last_line_starts_program_{false};
  bool program_line_typed_{false};
};

}  // namespace qim::front
