// The BIOS timer: INT 08h (IRQ 0, 18.2 times a second) counts the ticks since midnight and calls the user
// tick hook INT 1Ch.
//
//   0040:006Ch  dword, ticks since midnight; at 1800B0h (24 hours) it goes back to 0
//   0040:0070h  byte, set to 1 when the count passes midnight; DOS clears it when it reads the date
//
// INT 08h: count, midnight, INT 1Ch, end of interrupt, IRET. INT 1Ch starts at a handler that only
// returns. Repeated reads of the tick count's low byte that find it unchanged are clock polls: the
// program is waiting for the next tick, and time jumps to it.
#pragma once

#include <cstdint>

#include "pc/hw/machine.h"

namespace qim::pc {

class BiosTimer {
 public:
  // Sets the count to 0 (midnight) and points INT 08h and INT 1Ch at the handlers.
  explicit BiosTimer(Machine& m);
  BiosTimer(const BiosTimer&) = delete;
  BiosTimer& operator=(const BiosTimer&) = delete;

  // The tick count, for tests and for a front end that starts the machine at a given time of day.
  uint32_t ticks() const;
  void set_ticks(uint32_t count);
  // Ticks since midnight at a time of day, as the count stands after the last tick before it.
  static uint32_t ticks_at(uint32_t seconds_since_midnight);

  FarPtr int08() const { return int08_; }
  FarPtr int1c() const { return int1c_; }

 private:
  Return on_int08(Regs& r);

  Machine& m_;
  FarPtr int08_{};
  FarPtr int1c_{};
};

}  // namespace qim::pc
