// The DAC's colour values: 6 bits a channel in the registers (and in a QIM palette), shown by the
// monitor as 8-bit intensities. The one statement of the rule: the renderer (pc/hw/dac.h passes it on),
// the host tool and the formats library all convert with it, so that `qim topng` gives the pixels of a
// screenshot.
#pragma once

#include <cstdint>

namespace qim::codec {

// A 6-bit DAC value as 8 bits, the top bits repeated below so that 63 is full intensity.
constexpr uint8_t dac_to_8bit(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// An 8-bit value as the DAC keeps it: the two low bits go, as when a program sets the DAC from an 8-bit
// palette. dac_to_8bit followed by this is the identity on 0..63.
constexpr uint8_t to_dac(uint8_t v) {
  return static_cast<uint8_t>(v >> 2);
}

static_assert(dac_to_8bit(0) == 0 && dac_to_8bit(63) == 255 && dac_to_8bit(32) == 130);

}  // namespace qim::codec
