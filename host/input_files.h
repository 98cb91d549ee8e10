// Inputs for `qim` and its window: a file name, or "-" for standard input, read whole up to the bound of
// its format (lib/formats/sniff.h). Outputs are hostio's atomic files (hostio/files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostio/status.h"
#include "lib/formats/sniff.h"

namespace qim::host {

// An input longer than its format allows fails with StatusCode::TooLarge: "not a QIM file (over
// 372792 bytes)", or what the first bytes say the file is; a header that its decoder refuses by itself
// ends the read there, with the decoder's message.
hostio::Status read_input(const std::string& name, formats::Format format, std::vector<uint8_t>& out);
// A picture of any kind `qim from` reads, up to the bound of the kind its first bytes name
// (formats::largest_picture).
hostio::Status read_picture(const std::string& name, std::vector<uint8_t>& out);
// A QIM file.
hostio::Status read_input(const std::string& name, std::vector<uint8_t>& out);

}  // namespace qim::host
