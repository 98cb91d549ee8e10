/*
 * Turns command lines into one flat list of keys and feeds them to the shell from the idle
 * keyboard poll. Polls advance next_ through that list, while end_input() rewinds ending_ so that
 * the following poll completes the end of input before anything else is typed.
 */
#include "front/prompt_typer.h"

#include <variant>

#include "front/key_script.h"

namespace qim::front {

std::optional<std::vector<pc::KeyItem>> prompt_keys(const std::vector<std::string>& lines) {
  std::vector<pc::KeyItem> keys;
  for (const std::string& line : lines) {
    std::string text;
    for (const char c : line) {
      text.push_back(c);
      // A brace opens a key name in script syntax, so it is doubled: a{b is parsed as a{{b{enter}.
      if (c == '{') text.push_back('{');
    }
    const KeyScript typed = parse_key_script(text + "{enter}");
    if (!typed.ok()) return std::nullopt;
    for (const ScriptItem& item : typed.items) {
      if (const auto* k = std::get_if<pc::KeyItem>(&item)) keys.push_back(*k);
    }
  }
  return keys;
}

PromptTyper::PromptTyper(pc::Pc& pc, std::vector<pc::KeyItem> keys, bool last_line_starts_program)
    : pc_(pc), keys_(std::move(keys)), last_line_starts_program_(last_line_starts_program) {
  for (const ScriptItem& item : parse_key_script("{ctrl+z}{enter}").items) {
    if (const auto* k = std::get_if<pc::KeyItem>(&item)) end_keys_.push_back(*k);
  }
  ending_ = end_keys_.size();
  if (last_line_starts_program_) {
    pc_.dos.set_exec_observer([this](const pc::Dos::ExecEnd& end) {
      // Children of the program itself have another parent, and earlier lines' programs end before
      // the flag is set.
      if (program_line_typed_ && end.parent_psp == pc_.dos.root_psp()) throw ProgramEnded{end.exit_code};
    });
  }
}

PromptTyper::~PromptTyper() {
  // The observer captures this, so it must not outlive the object.
  pc_.dos.set_exec_observer(nullptr);
}

PromptTyper::Poll PromptTyper::on_key_poll() {
  if (!pc_.dos.shell_running() || pc_.dos.current_psp_now() != pc_.dos.root_psp()) return Poll::Nothing;
  // Precedes the prompt check because Enter is due while the shell's question is still waiting.
  if (ending_ < end_keys_.size()) {
    pc_.keyboard.type(end_keys_[ending_++]);
    return Poll::Typed;
  }
  if (pc_.dos.prompt_waiting() != pc_.dos.root_psp()) return Poll::Nothing;
  if (next_ < keys_.size()) {
    pc_.keyboard.type(keys_[next_++]);
    in_command_ = true;
    if (next_ == keys_.size() && last_line_starts_program_) program_line_typed_ = true;
    return Poll::Typed;
  }
  in_command_ = false;  // the prompt waits for the key script's lines now
  // Had the program run and ended, the observer would have thrown before this poll.
  return program_line_typed_ ? Poll::ProgramNotStarted : Poll::Nothing;
}

bool PromptTyper::end_input() {
  if (!in_command_ || end_keys_.empty() || !pc_.dos.shell_running() ||
      pc_.dos.current_psp_now() != pc_.dos.root_psp() || pc_.dos.prompt_waiting() == pc_.dos.root_psp()) {
    return false;
  }
  ending_ = 0;
  // Leaves ending_ at 1, so the next poll types Enter.
  pc_.keyboard.type(end_keys_[ending_++]);
  return true;
}

}  // namespace qim::front
