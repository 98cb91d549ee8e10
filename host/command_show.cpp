// qim show: the pictures in a window, by the window helper qim-show (qim_show_main.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/commands.h"

#ifndef QIM_SHOW_RELATIVE
// Taken from the directory of the running program: /usr/bin/qim looks for
// /usr/bin/../libexec/qim/qim-show. It must be a string literal or something else a path can be
// joined with; an absolute path would replace that directory.
#define QIM_SHOW_RELATIVE "../libexec/qim"
#endif

namespace qim::host {

namespace {

const Option kScaling{.long_name = "scaling",
                      .value = "MODE",
                      .needs = "a mode",
                      .help =
                          "whole (the default): by the largest whole factor that fits, sharp pixels;\n"
                          "fit: smoothly to the whole window or screen, 4:3",
                      .apply = [](Parse& p, const std::string& value) {
                        // Anything but the two words is refused here, so run_show can pass the
                        // mode to the helper unchecked.
                        if (value != "whole" && value != "fit")
                          return "bad scaling '" + value + "' (whole or fit)";
                        p.o.scaling = value;
                        return std::string();
                      }};

// Runs the window helper: beside this program (the build tree), else in libexec/qim of its prefix.
int run_show(const Options& o) {
  // With an error code, a link that cannot be read throws nothing: the list of candidates stays
  // empty and the run ends with the message that the helper is not installed.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> candidates;
  if (!ec) {
    candidates.push_back(self.parent_path() / "qim-show");
    candidates.push_back(self.parent_path() / QIM_SHOW_RELATIVE / "qim-show");
  }
  // The options before a "--", so that the helper takes any file name, "--" itself too, as a file.
  std::vector<std::string> args = {"qim-show", "--scaling=" + o.scaling, "--"};
  args.insert(args.end(), o.files.begin(), o.files.end());
  // These pointers lead into `args`, which must be complete before they are taken. execv needs the
  // null pointer at the end.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The first candidate that may be executed is the one used; if starting it fails, the next is
  // not tried.
  for (const std::filesystem::path& helper : candidates) {
    if (::access(helper.c_str(), X_OK) == 0) {
      ::execv(helper.c_str(), argv.data());
      // Reached only when execv fails. On success the helper replaces this process, and its exit
      // status is what the caller sees.
      std::cerr << "qim: cannot run " << helper.string() << ": " << std::strerror(errno) << "\n";
      return kFailed;
    }
  }
  std::cerr << "qim: the window helper qim-show is not installed\n";
  return kFailed;
}

}  // namespace

// `reads_stdin` stays false, so without a file parse answers "no file given" even when standard
// input is a pipe. -v and -q are accepted but not handed to the helper.
const Command kShowCommand{
    .name = "show",
    .summary = "the pictures in a window",
    .usage =
        "Usage: qim show [OPTION]... FILE...\n"
        "Shows QIM pictures in a window, scaled by the largest whole factor that fits, centred on black,\n"
        "the file name in the title. Keys: Right or Space the next picture, Left the one before, Home the\n"
        "first, End the last, F11 or Alt+Enter fullscreen on and off, Escape or Q quits. Without a display\n"
        "it ends with status 2.\n",
    .options = {&kScaling, &kNothingMore, &kNothingLess, &kHelp, &kVersion},
    .run = run_show,
};

}  // namespace qim::host
