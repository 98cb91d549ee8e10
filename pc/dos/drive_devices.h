// The character devices that a name can name: CON, NUL, AUX, PRN, COM1-COM4 and LPT1-LPT3, with any
// extension and in either case.
#pragma once

#include <string_view>

#include "pc/dos/drive.h"

namespace qim::pc::drive_detail {

DosDevice device_of(std::string_view name);

}  // namespace qim::pc::drive_detail
