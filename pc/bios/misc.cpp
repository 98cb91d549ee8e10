/*
 * Answers the BIOS calls for equipment, memory size, disk, serial port and printer, the last three
 * as devices that time out. The constructor fills the data area fields, then points the vectors at
 * ROM callbacks that work from them or return fixed codes.
 */
#include "pc/bios/misc.h"

#include "pc/bios/data.h"

namespace qim::pc {

namespace {
constexpr uint8_t kDiskTimeout = 0x80;
constexpr uint8_t kSerialTimeout = 0x80;
constexpr uint8_t kPrinterTimeout = 0x01;  // bit 0 time-out; bit 4 (selected) clear
}  // namespace

BiosMisc::BiosMisc(Machine& m) : m_(m) {
  m_.write16(bda::kSegment, kBdaEquipment, kEquipmentWord);
  m_.write16(bda::kSegment, kBdaMemorySizeKib, kMemorySizeKib);
  m_.write8(bda::kSegment, kBdaDiskStatus, 0);
  m_.set_vector(0x11, m_.add_rom_callback("BIOS equipment", [this](Regs& r) {
    // Read at call time, so a program's change to the word shows in the answer.
    r.ax = m_.read16(bda::kSegment, kBdaEquipment);
    return Return::Retf2;
  }));
  m_.set_vector(0x12, m_.add_rom_callback("BIOS memory size", [this](Regs& r) {
    r.ax = m_.read16(bda::kSegment, kBdaMemorySizeKib);
    return Return::Retf2;
  }));
  m_.set_vector(0x13, m_.add_rom_callback("BIOS disk service", [this](Regs& r) { return on_disk(r); }));
  m_.set_vector(0x14, m_.add_rom_callback("BIOS serial service", [](Regs& r) {
    // Functions 00h and 03h also return modem status in AL: no lines active.
    if (r.ah() == 0x00 || r.ah() == 0x03) r.set_al(0);
    r.set_ah(kSerialTimeout);
    return Return::Retf2;
  }));
  m_.set_vector(0x17, m_.add_rom_callback("BIOS printer service", [](Regs& r) {
    r.set_ah(kPrinterTimeout);
    return Return::Retf2;
  }));
}

Return BiosMisc::on_disk(Regs& r) {
  uint8_t status = 0;
  switch (r.ah()) {
    case 0x00:
      status = 0;
      break;
    case 0x01: {
      // The status call reports the last one and leaves it in place.
      const uint8_t last = m_.read8(bda::kSegment, kBdaDiskStatus);
      r.set_ah(last);
      r.set_carry(last != 0);
      return Return::Retf2;
    }
    default:
      status = kDiskTimeout;
      break;
  }
  // Kept for function 01h: after a read (AH = 02h) fails with 80h, 01h gives 80h and carry until a
  // reset stores 0.
  m_.write8(bda::kSegment, kBdaDiskStatus, status);
  r.set_ah(status);
  r.set_carry(status != 0);
  return Return::Retf2;
}

}  // namespace qim::pc
