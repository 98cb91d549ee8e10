// QIMGRAB's resident kernel.
//
// How it runs on the virtual PC. Every piece of state that the kernel keeps, hooks, walks or scans is real
// data in guest RAM, reached only through the machine: the resident state record at K:0000 and the
// data-segment variables (IdText among them) at fixed offsets of the grabber's block, the vector table at
// 0000:0000, the MCB chain. The handlers are host callbacks registered at far addresses inside the
// grabber's block (K:0100 onwards), so a vector that points at them points into the grabber's memory, and
// freeing that memory takes the code with it. The host object only holds the addresses.
//
// The pop-up runs nested inside the timer or idle interrupt that started it: on the host it is a call
// from the INT 08h or INT 28h handler, inside that handler's own host frame; on the guest it works on the
// live register set as the instructions would. It pushes the flags and nine registers onto the
// interrupted program's stack in RAM, keeps SS:SP in SavedStack, loads SS:SP with the data segment and
// StackTop, switches PSP and DTA through DOS, and jumps to PopupEntry, the capture routine registered at
// K:0140. The capture runs with interrupts enabled, so the clock, the keyboard and DOS go on under it, and
// its own calls of the wrapped services pass through the wrappers.
//
// POPDOWN does the undoing on the guest side (PSP and DTA back, SS:SP from SavedStack, the pops, InPopup
// 0), then unwinds the host frames of the pop-up routine with a private exception type that only the
// pop-up's caller catches: it never returns into the routine that called it, as on a PC it discards its
// return address. The handler that started the pop-up then returns from the interrupt as usual.
//
// A run-time error inside the pop-up must end the pop-up, not the interrupted program nor the session: a
// runtime ends a program through INT 21h 4Ch, and with the grabber's PSP current DOS would end whatever
// process it is running on the host, the interrupted one. So the INT 21h wrapper turns 4Ch (or 00h) made
// while the pop-up runs with the grabber's PSP current into PopupEnd, which the capture routine catches
// (to close and remove its file) before it calls POPDOWN; if anything else raises it, the pop-up's caller
// does POPDOWN's work itself.
//
// Shared byte fields change by single read-modify-write steps with no safe point in between, so that an
// interrupt never sees half an update (a DEC of a memory byte on the PC).
#include "grabber/kernel.h"

#include <array>
#include <cstdio>

#include "grabber/qimgrab.h"
#include "pc/dos/calls.h"
#include "pc/hw/keyboard.h"
#include "pc/hw/pic.h"
#include "pc/hw/pit.h"

namespace qim::grabber {

namespace {

using pc::FarPtr;
using pc::Regs;
using pc::Return;

constexpr FarPtr kNotHooked{0xFFFF, 0xFFFF};
constexpr uint8_t kShiftBits = 0x0F;
constexpr uint8_t kOn = 0xFF;
constexpr uint8_t kOff = 0x00;

// The order in which HOTKEYSETUP hooks: the keyboard last, once everything else is in place.
constexpr std::array<uint8_t, 11> kHookOrder = {0x08, 0x10, 0x13, 0x14, 0x16, 0x17,
                                                0x21, 0x25, 0x26, 0x28, 0x09};
// The order in which UNINSTALL restores: the keyboard first, so a copy whose keyboard vector another
// program has taken stays whole.
constexpr std::array<uint8_t, 11> kRestoreOrder = {0x09, 0x08, 0x10, 0x13, 0x14, 0x16,
                                                   0x17, 0x21, 0x25, 0x26, 0x28};

// Where a program's DOS block ends, for the keep-resident size.
constexpr uint16_t kResidentParas = pc::psp::kParas + kImageParas;

// PopDown's unwinding of the pop-up routine's host frames. Not an std::exception, so that no catch-all
// for errors can take it.
struct PopdownUnwind {};

}  // namespace

// BiosBusy raised for as long as a wrapped service runs, also when the call is left by unwinding.
class BusyScope {
 public:
  BusyScope(pc::Machine& m, uint32_t linear) : m_(m), linear_(linear) {
    m_.safe_point();
    ++m_.ram()[linear_];
  }
  ~BusyScope() { --m_.ram()[linear_]; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  pc::Machine& m_;
  uint32_t linear_;
};

Kernel::Kernel(pc::Process& process)
    : process_(process),
      m_(process.machine()),
      psp_(process.psp_segment()),
      data_(process.data_segment()),
      kernel_(static_cast<uint16_t>(process.data_segment() + kKernelParas)) {}

uint8_t Kernel::field(uint16_t off) {
  return m_.read8(kernel_, off);
}

void Kernel::set_field(uint16_t off, uint8_t v) {
  m_.write8(kernel_, off, v);
}

FarPtr Kernel::old_vector(int slot) {
  return m_.read_far(kernel_, static_cast<uint16_t>(record::kOldVectors + 4 * slot));
}

FarPtr Kernel::handler_address(uint16_t kernel_segment, int slot) const {
  return {kernel_segment, static_cast<uint16_t>(record::kHandlers + 4 * slot)};
}

void Kernel::invert_id_word(uint16_t data_segment) {
  const uint16_t w = m_.read16(data_segment, data::kIdText);
  m_.write16(data_segment, data::kIdText, static_cast<uint16_t>(~w));
}

void Kernel::init() {
  for (int slot = 0; slot < static_cast<int>(kHookedVectors.size()); ++slot) {
    m_.write_far(kernel_, static_cast<uint16_t>(record::kOldVectors + 4 * slot), kNotHooked);
  }
  m_.fill(kernel_, record::kInDosAddress, 0, record::kBytes - record::kInDosAddress);
  m_.write16(data_, data::kOwnPsp, psp_);
  m_.write16(data_, data::kStackTop, process_.initial_stack().off);
  m_.write16(data_, data::kResidentFlag, 0);
  m_.write16(data_, data::kSavedPsp, 0);
  m_.write_far(data_, data::kSavedDta, {0, 0});
  m_.write16(data_, data::kKernelSegment, 0);
  m_.write8(data_, data::kExitCode, 0);
}

// ---- installation and removal ------------------------------------------------------------------------

uint16_t Kernel::INSTALLCHECK() {
  const bool inverted = m_.read16(data_, data::kResidentFlag) == 0;
  if (inverted) invert_id_word(data_);
  const uint16_t first_mcb = pc::first_mcb(m_);

  std::array<uint8_t, kIdText.size()> own{};
  m_.read_block(data_, data::kIdText, own);
  std::array<uint8_t, kIdText.size()> candidate_text{};
  uint16_t found = 0;
  for (uint16_t candidate = static_cast<uint16_t>(first_mcb + 1); candidate != data_; ++candidate) {
    m_.read_block(candidate, data::kIdText, candidate_text);
    if (candidate_text == own) {
      found = candidate;
      break;
    }
  }
  if (inverted) invert_id_word(data_);
  return found;
}

int16_t Kernel::HOTKEYSETUP(uint16_t hotkey, std::function<void()> popup_routine) {
  if (m_.read16(kernel_, static_cast<uint16_t>(record::kOldVectors + 4 * vector_slot(0x21) + 2)) != 0xFFFF) {
    return 112;
  }
  if (INSTALLCHECK() != 0) return 111;

  m_.write16(data_, data::kKernelSegment, kernel_);
  set_field(record::kHotkeyScan, static_cast<uint8_t>(hotkey));
  set_field(record::kHotkeyShift, static_cast<uint8_t>(hotkey >> 8));
  popup_routine_ = std::move(popup_routine);
  const FarPtr entry{kernel_, record::kPopupRoutine};
  m_.write_far(kernel_, record::kPopupEntry, entry);

  if (!handlers_registered_) {
    handlers_registered_ = true;
    process_.add_callback(entry, "QIMGRAB pop-up routine", [this](Regs&) -> Return {
      popup_routine_();
      throw pc::MachineFault("the QIMGRAB pop-up routine ended without POPDOWN");
    });
    for (int slot = 0; slot < static_cast<int>(kHookedVectors.size()); ++slot) {
      const uint8_t n = kHookedVectors[static_cast<size_t>(slot)];
      char name[32];
      std::snprintf(name, sizeof name, "QIMGRAB INT %02Xh", n);
      pc::Handler fn;
      switch (n) {
        case 0x08:
          fn = [this](Regs& r) { return on_int08(r); };
          break;
        case 0x09:
          fn = [this](Regs& r) { return on_int09(r); };
          break;
        case 0x16:
          fn = [this](Regs& r) { return on_int16(r); };
          break;
        case 0x21:
          fn = [this](Regs& r) { return on_int21(r); };
          break;
        case 0x25:
          fn = [this](Regs& r) { return on_absolute_disk(r, vector_slot(0x25), record::kScratch25); };
          break;
        case 0x26:
          fn = [this](Regs& r) { return on_absolute_disk(r, vector_slot(0x26), record::kScratch26); };
          break;
        case 0x28:
          fn = [this](Regs& r) { return on_int28(r); };
          break;
        default:
          fn = [this, slot](Regs& r) { return on_bios(r, slot); };
          break;
      }
      process_.add_callback(handler_address(kernel_, slot), name, std::move(fn));
    }
  }

  m_.write_far(kernel_, record::kInDosAddress, pc::indos_address(m_));

  for (const uint8_t n : kHookOrder) {
    const int slot = vector_slot(n);
    m_.write_far(kernel_, static_cast<uint16_t>(record::kOldVectors + 4 * slot),
                 pc::get_interrupt_vector(m_, n));
    pc::set_interrupt_vector(m_, n, handler_address(kernel_, slot));
  }
  return 0;
}

void Kernel::GORESIDENT() {
  invert_id_word(data_);
  m_.write16(data_, data::kResidentFlag, 0xFFFF);
  pc::keep_resident(m_, m_.read8(data_, data::kExitCode), kResidentParas);
  throw pc::MachineFault("DOS returned from keep resident");
}

int16_t Kernel::UNINSTALL(uint16_t data_segment) {
  const uint16_t target = data_segment != 0 ? data_segment : data_;
  const uint16_t target_kernel = m_.read16(target, data::kKernelSegment);

  for (const uint8_t n : kRestoreOrder) {
    const int slot = vector_slot(n);
    const uint16_t slot_off = static_cast<uint16_t>(record::kOldVectors + 4 * slot);
    const FarPtr saved = m_.read_far(target_kernel, slot_off);
    if (saved == kNotHooked) continue;
    const uint16_t table_off = static_cast<uint16_t>(4 * n);
    if (m_.read_far(0, table_off) != handler_address(target_kernel, slot)) return 0;
    // The two words of a vector change together: no interrupt may come between them.
    const bool interrupts = m_.cpu().interrupts();
    m_.cli();
    m_.write16(0, table_off, saved.off);
    m_.write16(0, static_cast<uint16_t>(table_off + 2), saved.seg);
    if (interrupts) m_.sti();
    m_.write_far(target_kernel, slot_off, kNotHooked);
  }

  const uint16_t saved_psp = pc::get_psp(m_);
  const uint16_t target_psp = m_.read16(target, data::kOwnPsp);
  pc::set_psp(m_, target_psp);
  // Freeing merges free neighbours and so changes the chain under a walk: each block is looked for
  // from the first control block again.
  for (;;) {
    uint16_t owned = 0;
    pc::walk_mcbs(m_, [&](const pc::Mcb& b) {
      if (b.owner() != target_psp) return true;
      owned = b.block();
      return false;
    });
    if (owned == 0) break;
    if (pc::free_memory(m_, owned) != pc::DosError::None) {
      pc::set_psp(m_, saved_psp);
      return 0;
    }
  }
  invert_id_word(target);
  pc::set_psp(m_, saved_psp);
  return -1;
}

// ---- the handlers --------------------------------------------------------------------------------------

Return Kernel::on_int09(Regs& r) {
  m_.sti();
  const uint8_t scan = m_.in8(pc::Keyboard::kDataPort);
  if (scan != field(record::kHotkeyScan)) return m_.jump(old_vector(vector_slot(0x09)));
  m_.push16(r.ax);
  r.set_ah(0x02);
  m_.interrupt(0x16);
  const uint8_t shift = static_cast<uint8_t>(r.al() & kShiftBits);
  r.ax = m_.pop16();
  if (shift != field(record::kHotkeyShift)) return m_.jump(old_vector(vector_slot(0x09)));

  const uint8_t port61 = m_.in8(pc::Pit::kPortB);
  m_.out8(pc::Pit::kPortB, static_cast<uint8_t>(port61 | pc::Keyboard::kAckBit));
  m_.out8(pc::Pit::kPortB, port61);
  m_.cli();
  m_.out8(pc::Pic::kCommandPort, pc::Pic::kNonSpecificEoi);
  m_.sti();
  set_field(record::kPopupRequest, kPopupRequestTicks);
  return Return::Iret;
}

Return Kernel::on_int08(Regs& r) {
  m_.sti();
  const FarPtr old = old_vector(vector_slot(0x08));
  m_.safe_point();
  uint8_t* request = m_.ram() + FarPtr{kernel_, record::kPopupRequest}.linear();
  if (*request == 0) return m_.jump(old);
  if (field(record::kInPopup) == kOn) {
    set_field(record::kPopupRequest, 0);
    return m_.jump(old);
  }
  if (field(record::kBiosBusy) != 0) return m_.jump(old);
  const FarPtr indos = m_.read_far(kernel_, record::kInDosAddress);
  if (m_.read8(indos) == 0 || field(record::kDosConsole) == kOn) {
    set_field(record::kPopupRequest, 0);
    m_.call_as_interrupt(old);
    popup(r);
    return Return::Iret;
  }
  m_.safe_point();
  if (*request != 0) --*request;
  return m_.jump(old);
}

Return Kernel::on_int28(Regs& r) {
  const FarPtr old = old_vector(vector_slot(0x28));
  if (field(record::kPopupRequest) == 0 || field(record::kInPopup) == kOn) return m_.jump(old);
  set_field(record::kPopupRequest, 0);
  m_.call_as_interrupt(old);
  popup(r);
  return Return::Iret;
}

Return Kernel::on_bios(Regs&, int slot) {
  const FarPtr old = old_vector(slot);
  {
    BusyScope busy(m_, FarPtr{kernel_, record::kBiosBusy}.linear());
    m_.call_as_interrupt(old);
  }
  return Return::Retf2;
}

Return Kernel::on_absolute_disk(Regs& r, int slot, uint16_t scratch) {
  const FarPtr old = old_vector(slot);
  {
    BusyScope busy(m_, FarPtr{kernel_, record::kBiosBusy}.linear());
    m_.call_as_interrupt(old);
    // The service left the flags of its call on the stack, as these services do: keep the result,
    // drop that word, and return with the caller's flags word still under the return address.
    m_.write16(kernel_, scratch, r.flags);
    m_.pop16();
  }
  r.flags = m_.read16(kernel_, scratch);
  return Return::Retf;
}

Return Kernel::on_int16(Regs& r) {
  const FarPtr old = old_vector(vector_slot(0x16));
  const uint32_t busy_at = FarPtr{kernel_, record::kBiosBusy}.linear();
  const uint8_t function = r.ah();
  if (function == 0x00 || function == 0x10) {
    for (;;) {
      m_.sti();
      m_.interrupt(0x28);
      m_.push16(r.ax);
      r.set_ah(static_cast<uint8_t>(function + 1));
      {
        BusyScope busy(m_, busy_at);
        m_.call_as_interrupt(old);
      }
      const bool none = r.zero();
      r.ax = m_.pop16();
      if (!none) break;
    }
  }
  {
    BusyScope busy(m_, busy_at);
    m_.call_as_interrupt(old);
  }
  return Return::Retf2;
}

Return Kernel::on_int21(Regs& r) {
  const FarPtr old = old_vector(vector_slot(0x21));
  const uint8_t function = r.ah();
  if ((function == 0x4C || function == 0x00) && field(record::kInPopup) == kOn &&
      pc::get_psp(m_) == m_.read16(data_, data::kOwnPsp)) {
    throw PopupEnd{r.al()};
  }
  if (function == 0x00) {
    r.set_ah(0x4C);
    set_field(record::kDosConsole, kOff);
    return m_.jump(old);
  }
  if (function > 0x0C) {
    set_field(record::kDosConsole, kOff);
    return m_.jump(old);
  }
  set_field(record::kDosConsole, kOn);
  m_.sti();
  m_.call_as_interrupt(old);
  set_field(record::kDosConsole, kOff);
  return Return::Retf2;
}

// ---- pop-up and POPDOWN --------------------------------------------------------------------------------

void Kernel::push_registers(Regs& r) {
  m_.push16(r.flags);
  for (const uint16_t v : {r.ax, r.bx, r.cx, r.dx, r.bp, r.si, r.di, r.ds, r.es}) m_.push16(v);
}

void Kernel::pop_registers(Regs& r) {
  for (uint16_t* v : {&r.es, &r.ds, &r.di, &r.si, &r.bp, &r.dx, &r.cx, &r.bx, &r.ax}) *v = m_.pop16();
  r.flags = m_.pop16();
}

void Kernel::popup(Regs& r) {
  set_field(record::kInPopup, kOn);
  m_.sti();
  push_registers(r);
  m_.write16(kernel_, record::kSavedStack, r.ss);
  m_.write16(kernel_, record::kSavedStack + 2, r.sp);
  r.ds = data_;
  if (m_.read16(data_, data::kResidentFlag) == 0) {
    pop_registers(r);
    set_field(record::kInPopup, kOff);
    return;
  }
  m_.cli();
  r.ss = data_;
  r.sp = m_.read16(data_, data::kStackTop);
  m_.sti();
  if (m_.read16(data_, data::kSavedPsp) == 0) {
    r.ax = 0x2F00;
    m_.interrupt(0x21);
    m_.write_far(data_, data::kSavedDta, {r.es, r.bx});
    r.ax = 0x5100;
    m_.interrupt(0x21);
    m_.write16(data_, data::kSavedPsp, r.bx);
    r.ax = 0x5000;
    r.bx = m_.read16(data_, data::kOwnPsp);
    m_.interrupt(0x21);
  }
  const Regs at_entry = r;
  try {
    m_.jump(m_.read_far(kernel_, record::kPopupEntry));
  } catch (const PopdownUnwind&) {
    return;
  } catch (const PopupEnd&) {
    // The frames it left held registers of calls that never returned; the pop-up's own are taken back,
    // as a runtime's error handler resets its stack, before the undoing.
    r = at_entry;
    popdown_work();
    return;
  }
}

void Kernel::popdown_work() {
  Regs& r = m_.cpu();
  const uint16_t saved_psp = m_.read16(data_, data::kSavedPsp);
  if (saved_psp != 0) {
    r.ax = 0x5000;
    r.bx = saved_psp;
    m_.interrupt(0x21);
    m_.write16(data_, data::kSavedPsp, 0);
    const FarPtr dta = m_.read_far(data_, data::kSavedDta);
    r.ax = 0x1A00;
    r.ds = dta.seg;
    r.dx = dta.off;
    m_.interrupt(0x21);
  }
  m_.cli();
  r.ss = m_.read16(kernel_, record::kSavedStack);
  r.sp = m_.read16(kernel_, record::kSavedStack + 2);
  pop_registers(r);
  set_field(record::kInPopup, kOff);
}

void Kernel::POPDOWN() {
  popdown_work();
  throw PopdownUnwind{};
}

}  // namespace qim::grabber
