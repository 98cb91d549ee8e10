// The command line of qimpc and of the per-program commands (qimview, pcx2qim) that share it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qim::front {

struct RunOptions {
  bool headless{false};
  std::filesystem::path drive{"."};
  std::string keys;  // key script text (from --keys, or read from --keys-file)
  std::filesystem::path screenshot;
  std::filesystem::path record;
  std::filesystem::path audio;
  int scale{2};
  bool fullscreen{false};
  double speed{1.0};
  std::vector<std::string> commands;  // -c: lines typed at the DOS prompt, in order, before the key script
  std::string program;             // built-in program name, e.g. QIMVIEW; empty: the session is the prompt
  std::vector<std::string> args;   // joined with blanks into the DOS command tail
};

struct ParseResult {
  std::optional<RunOptions> options;  // empty: print `message` and exit with `status`
  std::string message;
  int status{0};
};

// `fixed_program` is set by the per-program commands: the program is then not taken from the arguments.
// Without a program (and without `fixed_program`) the session is the DOS prompt.
ParseResult parse_options(const std::vector<std::string>& argv, const std::string& fixed_program = {});
std::string usage(const std::string& command, const std::string& fixed_program);

// The DOS command tail for the arguments: a leading blank, the arguments joined by blanks, at most 126
// characters (the PSP's limit); longer is an error.
std::optional<std::string> command_tail(const std::vector<std::string>& args);

// The longest line that DOS buffered input takes at the prompt.
inline constexpr size_t kMaxPromptLine = 127;

}  // namespace qim::front
