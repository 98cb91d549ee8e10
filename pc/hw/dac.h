// The DAC's 6-to-8-bit rule as the machine's renderer uses it: the rule itself is the codec's
// (lib/codec/qim_dac.h), a pure header, stated there once.
#pragma once

#include "lib/codec/qim_dac.h"

namespace qim::pc {

using codec::dac_to_8bit;
using codec::to_dac;

}  // namespace qim::pc
