// PCX2QIM, the converter: draws NAME.pcx, saves the screen as NAME.qim, and shows a colour strip, a
// test load of the new file and a grey version of it.
#pragma once

#include "pc/dos/programs.h"

namespace qim::converter {

void register_pcx2qim(pc::ProgramRegistry& programs);

}  // namespace qim::converter
