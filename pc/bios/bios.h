// The system BIOS of the virtual PC: the keyboard, the timer and the services of absent devices, each
// with its fields of the BIOS data area. The video BIOS (INT 10h) comes with the VGA.
//
// Hardware is separate: build the Pit and the Keyboard next to it, as the machine needs them.
#pragma once

#include "pc/bios/keyboard.h"
#include "pc/bios/misc.h"
#include "pc/bios/timer.h"
#include "pc/hw/machine.h"

namespace qim::pc {

class Bios {
 public:
  explicit Bios(Machine& m) : misc_(m), timer_(m), keyboard_(m) {}
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  BiosTimer& timer() { return timer_; }
  BiosKeyboard& keyboard() { return keyboard_; }

 private:
  BiosMisc misc_;
  BiosTimer timer_;
  BiosKeyboard keyboard_;
};

}  // namespace qim::pc
