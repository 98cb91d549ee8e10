// The BIOS services of devices this machine does not have, and the two configuration queries.
//
//   INT 11h  AX = equipment word (0040:0010h): 0000h, no diskette drive, no coprocessor, an EGA/VGA
//            (video bits 00), no serial port, no printer
//   INT 12h  AX = memory size in KiB (0040:0013h): 640
//   INT 13h  diskette and fixed disk: AH=00h reset succeeds (AH = 0, CF = 0); AH=01h returns the status
//            of the last call (CF set when it was an error); every other function fails with AH = 80h
//            "time-out, drive not ready" and CF = 1. The status is kept at 0040:0041h.
//   INT 14h  serial ports: every function returns AH = 80h, time-out (for 00h and 03h AL = 0, no modem
//            signals)
//   INT 17h  printers: every function returns AH = 01h, time-out and not selected; nothing is printed
// All return by RETF 2, so that the carry flag reaches the caller.
#pragma once

#include <cstdint>

#include "pc/hw/machine.h"

namespace qim::pc {

inline constexpr uint16_t kBdaEquipment = 0x0010;      // word
inline constexpr uint16_t kBdaMemorySizeKib = 0x0013;  // word
inline constexpr uint16_t kBdaDiskStatus = 0x0041;     // status of the last INT 13h call

inline constexpr uint16_t kEquipmentWord = 0x0000;
inline constexpr uint16_t kMemorySizeKib = 640;

class BiosMisc {
 public:
  // Writes the equipment word and the memory size and points INT 11h, 12h, 13h, 14h and 17h here.
  explicit BiosMisc(Machine& m);
  BiosMisc(const BiosMisc&) = delete;
  BiosMisc& operator=(const BiosMisc&) = delete;

 private:
  Return on_disk(Regs& r);

  Machine& m_;
};

}  // namespace qim::pc
