// qim-show: the window of `qim show`, in a program of its own so that the SDL2 libraries are loaded only
// when a window is wanted; `qim` itself starts in a fraction of the time, which a batch of conversions
// or a file manager asking for thumbnails feels. Installed out of PATH, in libexec/qim; run by `qim show`
// with the files, after --scaling=whole or --scaling=fit when one is given.
#include <iostream>
#include <string>
#include <vector>

#include "host/qim_show.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qim::host::Scaling scaling = qim::host::Scaling::whole;
  while (!args.empty() && args.front().rfind("--scaling=", 0) == 0) {
    const std::string mode = args.front().substr(10);
    if (mode == "fit") {
      scaling = qim::host::Scaling::fit;
    } else if (mode == "whole") {
      scaling = qim::host::Scaling::whole;
    } else {
      std::cerr << "qim: --scaling takes whole or fit\n";
      return 2;
    }
    args.erase(args.begin());
  }
  return qim::host::show(args, scaling);
}
