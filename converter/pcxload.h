// PCXLOAD: draws a 640x480 four-plane PCX file straight into video memory in mode 12h, one plane line
// at a time, and sets palette entries 0 to 15 from the file's header.
//
// It reads through the console's binary file access and draws with the helper routines (MAPMASK,
// VIDFILL), as the converter does on DOS. It checks nothing: every file is taken for 640x480 with four
// planes of 80 bytes a line, offsets wrap within the A000h segment, and a missing file is created
// empty by the binary open (the converter checks the file before it calls this).
#pragma once

#include <string>

#include "lib/helpers.h"
#include "runtime/console.h"

namespace qim::converter {

void PCXLOAD(runtime::Console& con, lib::Helpers& helpers, const std::string& name);

}  // namespace qim::converter
