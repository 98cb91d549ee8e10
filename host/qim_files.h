// Inputs for `qim` and its window: a file name, or "-" for standard input, read whole. Outputs are
// hostio's atomic files (hostio/files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostio/status.h"

namespace qim::host {

hostio::Status read_input(const std::string& name, std::vector<uint8_t>& out);

}  // namespace qim::host
