// QIMVIEW, the picture viewer: lists the QIM files of the current directory, asks for a name and a
// palette mode, shows the picture, waits for a key and asks again; an empty name ends it.
#pragma once

#include "pc/dos/programs.h"

namespace qim::viewer {

void register_qimview(pc::ProgramRegistry& programs);

}  // namespace qim::viewer
