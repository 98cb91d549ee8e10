// `qim show`: QIM pictures in an SDL2 window of the host.
#pragma once

#include <string>
#include <vector>

namespace qim::host {

// Shows the files one at a time; returns the exit status (1 when a file could not be shown).
int show(const std::vector<std::string>& files);

}  // namespace qim::host
