// qim-show: the window of `qim show`, in a program of its own so that the SDL2 libraries are loaded only
// when a window is wanted; `qim` itself starts in a fraction of the time, which a batch of conversions
// or a file manager asking for thumbnails feels. Installed out of PATH, in libexec/qim; run by `qim show`.
#include <string>
#include <vector>

#include "host/qim_show.h"

int main(int argc, char** argv) {
  return qim::host::show(std::vector<std::string>(argv + 1, argv + argc));
}
