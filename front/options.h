// The command line of qimpc and of the per-program commands (qimview, pcx2qim) that share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "front/host_screen.h"
#include "hostio/status.h"

namespace qim::front {

struct RunOptions {
  std::string command{"qimpc"};  // the command's own name, for its messages
  bool headless{false};
  std::filesystem::path drive{"."};
  bool drive_given{false};  // --drive was given; without it qimdemo's drive holds the show's own pictures
  std::string keys;         // key script text (from --keys, or read from --keys-file)
  std::filesystem::path screenshot;
  std::filesystem::path record;
  std::filesystem::path audio;
  std::filesystem::path capture_dir{"."};  // where the window's capture keys write
  int scale{0};                            // 0: the largest that fits the display
  bool fullscreen{false};
  Scaling scaling{Scaling::Whole};
  bool sound{true};
  double speed{1.0};
  std::vector<std::string> commands;  // -c: lines typed at the DOS prompt, in order, before the key script
  std::string program;                // built-in program name, e.g. QIMVIEW; empty: the session is the prompt
  std::vector<std::string> args;      // joined with blanks into the DOS command tail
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
std::string version_text(const std::string& command);

// Ok when `dir` can serve as drive C: (a directory the user may read and search); otherwise why not.
// Never throws, whatever the path (loops of links, over-long names, no permission).
hostio::Status drive_problem(const std::filesystem::path& dir);

// The largest key script file that is read (a script is typed by hand; more is a mistake).
inline constexpr uintmax_t kMaxKeysFileBytes = 16u << 20;

// The DOS command tail for the arguments: a leading blank, the arguments joined by blanks, at most 126
// characters (the PSP's limit); longer is an error.
std::optional<std::string> command_tail(const std::vector<std::string>& args);

// The longest line that DOS buffered input takes at the prompt.
inline constexpr size_t kMaxPromptLine = 127;

}  // namespace qim::front
