// The DAC: 256 colour registers of 6-bit red, green and blue.
//
//   3C8h  write index; 3C9h then takes red, green, blue, and the register changes when the blue arrives,
//         so a picture never shows half a colour; the index then moves on (255 wraps to 0)
//   3C7h  read index; 3C9h then gives red, green, blue of it, and moves on
//   3C6h  pixel mask, ANDed with every DAC index the display looks up
//
// Only the low 6 bits of a value are kept: 99h is stored as 19h (25).
#include "pc/hw/vga.h"

namespace qim::pc {

void Vga::set_dac(int i, Rgb rgb) {
  dac_[static_cast<uint8_t>(i)] = Rgb{static_cast<uint8_t>(rgb.r & 0x3F), static_cast<uint8_t>(rgb.g & 0x3F),
                                      static_cast<uint8_t>(rgb.b & 0x3F)};
  ++colour_generation_;
  m_.clock().charge(Work::DacRegister);
}

void Vga::dac_data_write(uint8_t v) {
  dac_latch_[dac_write_component_] = v;
  if (++dac_write_component_ < 3) return;
  dac_write_component_ = 0;
  set_dac(dac_write_index_, Rgb{dac_latch_[0], dac_latch_[1], dac_latch_[2]});
  ++dac_write_index_;
}

uint8_t Vga::dac_data_read() {
  const Rgb c = dac_[dac_read_index_];
  const uint8_t v = dac_read_component_ == 0 ? c.r : dac_read_component_ == 1 ? c.g : c.b;
  if (++dac_read_component_ == 3) {
    dac_read_component_ = 0;
    ++dac_read_index_;
  }
  return v;
}

}  // namespace qim::pc
