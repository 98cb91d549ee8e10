// qim-show: the window of `qim show`, in a program of its own so that the SDL2 libraries are loaded only
// when a window is wanted; `qim` itself starts in a fraction of the time, which a batch of conversions
// or a file manager asking for thumbnails feels. Installed out of PATH, in libexec/qim; run by `qim show`
// as `qim-show FILE...`, or `qim-show --scaling=whole|fit -- FILE...`: options only before a "--", so
// that any file name is a file.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "host/qim_show.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qim::host::Scaling scaling = qim::host::Scaling::Whole;
  const auto end_of_options = std::find(args.begin(), args.end(), std::string("--"));
  const bool has_options = end_of_options != args.end();
  while (has_options && args.front() != "--") {
    if (args.front().rfind("--scaling=", 0) != 0) {
      std::cerr << "qim: unknown option " << args.front() << "\n";
      return 2;
    }
    const std::string mode = args.front().substr(10);
    if (mode == "fit") {
      scaling = qim::host::Scaling::Fit;
    } else if (mode == "whole") {
      scaling = qim::host::Scaling::Whole;
    } else {
      std::cerr << "qim: --scaling takes whole or fit\n";
      return 2;
    }
    args.erase(args.begin());
  }
  if (has_options) args.erase(args.begin());  // the "--"
  return qim::host::show(args, scaling);
}
