// QIMGRAB's resident kernel: identification of a resident copy, the hooks, going resident, removal, the
// eleven interrupt handlers, the pop-up and POPDOWN. The design is told at the top of kernel.cpp.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/dos/kernel.h"
#include "pc/hw/machine.h"

namespace qim::grabber {

// Raised inside a pop-up when the pop-up routine ends as a program ends (INT 21h 4Ch or 00h with the
// grabber's own PSP current, which is how a run-time error report finishes). The pop-up routine, or
// failing that the kernel, turns it into POPDOWN: the interrupted program goes on.
struct PopupEnd {
  uint8_t code{0};
};

class Kernel {
 public:
  explicit Kernel(pc::Process& process);
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  uint16_t data_segment() const { return data_; }
  uint16_t kernel_segment() const { return kernel_; }

  // Fills the resident state record and the kernel's data-segment variables as they are before
  // installation: OldVectors FFFF:FFFF, flags and counters 0, OwnPsp and StackTop from the start.
  void init();

  // Data segment of a resident copy found below this one's, or 0. Compares IdText (at its fixed offset).
  uint16_t INSTALLCHECK();
  // 0 hooked, 111 a resident copy exists, 112 this copy has hooked already.
  int16_t HOTKEYSETUP(uint16_t hotkey, std::function<void()> popup_routine);
  [[noreturn]] void GORESIDENT();
  // -1 removed, 0 not removed. `data_segment` 0 means this copy.
  int16_t UNINSTALL(uint16_t data_segment);
  // Hands control back to the interrupted program; never returns to its caller.
  [[noreturn]] void POPDOWN();

 private:
  // Handlers, in the order of OldVectors.
  pc::Return on_int08(pc::Regs& r);
  pc::Return on_int09(pc::Regs& r);
  pc::Return on_bios(pc::Regs& r, int slot);
  pc::Return on_int16(pc::Regs& r);
  pc::Return on_int21(pc::Regs& r);
  pc::Return on_absolute_disk(pc::Regs& r, int slot, uint16_t scratch);
  pc::Return on_int28(pc::Regs& r);

  void popup(pc::Regs& r);
  void popdown_work();
  void push_registers(pc::Regs& r);
  void pop_registers(pc::Regs& r);

  pc::FarPtr old_vector(int slot);
  pc::FarPtr handler_address(uint16_t kernel_segment, int slot) const;
  uint8_t field(uint16_t off);
  void set_field(uint16_t off, uint8_t v);
  void invert_id_word(uint16_t data_segment);

  pc::Process& process_;
  pc::Machine& m_;
  uint16_t psp_;
  uint16_t data_;
  uint16_t kernel_;
  std::function<void()> popup_routine_;
  bool handlers_registered_{false};
};

}  // namespace qim::grabber
