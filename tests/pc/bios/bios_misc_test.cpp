// The services of devices this machine does not have: each answers at once, the way a PC without the
// device answers.
#include "pc/bios/misc.h"

#include <gtest/gtest.h>

namespace qim::pc {
namespace {

TEST(BiosMiscTest, ServicesWithoutADeviceAnswerAtOnce) {
  struct Case {
    uint8_t vector;
    uint16_t ax_in;
    uint16_t ax_out;
    bool carry;
  };
  const std::vector<Case> cases = {
      {0x11, 0x0000, 0x0000, false},  // equipment: no diskette, EGA/VGA, no ports
      {0x12, 0x0000, 640, false},     // memory size in KiB
      {0x13, 0x0000, 0x0000, false},  // disk reset succeeds
      {0x13, 0x0201, 0x8001, true},   // read sectors: time-out
      {0x13, 0x0100, 0x8000, true},   // status of the last call: the time-out
      {0x13, 0x0000, 0x0000, false},  // a reset clears it
      {0x13, 0x0100, 0x0000, false},
      {0x14, 0x0041, 0x8000, false},  // serial init: time-out, no modem signals
      {0x14, 0x0141, 0x8041, false},  // serial send: time-out, the character back
      {0x17, 0x0041, 0x0141, false},  // print: time-out, not selected
      {0x17, 0x0200, 0x0100, false},  // printer status
  };
  Machine m;
  BiosMisc misc(m);
  for (const Case& c : cases) {
    Regs r;
    r.ax = c.ax_in;
    r.set_carry(!c.carry);
    m.int86(c.vector, r);
    EXPECT_EQ(r.ax, c.ax_out) << "INT " << std::hex << int{c.vector} << " AX=" << c.ax_in;
    EXPECT_EQ(r.carry(), c.carry) << "INT " << std::hex << int{c.vector} << " AX=" << c.ax_in;
  }
}

}  // namespace
}  // namespace qim::pc
