#include "pc/bios/timer.h"

#include <cassert>

#include "pc/bios/data.h"
#include "pc/hw/pic.h"
#include "pc/hw/pit.h"

namespace qim::pc {

BiosTimer::BiosTimer(Machine& m) : m_(m) {
  set_ticks(0);
  bda::Area(m_.ram()).set_midnight_passed(false);
  int08_ = m_.add_rom_callback("BIOS timer interrupt", [this](Regs& r) { return on_int08(r); });
  int1c_ = m_.add_rom_callback("BIOS tick hook", [](Regs&) { return Return::Iret; });
  m_.set_vector(0x08, int08_);
  m_.set_vector(0x1C, int1c_);
  // Only the low byte: programs wait on it, and its higher bytes stay the same for many ticks, so that
  // watching them would take every read of a whole count for another wait.
  m_.watch_clock_poll(bda::linear(bda::kTickCount), 1);
}

// The count is read and written in RAM directly: the handler's own reads must not count as a program
// polling the clock.
uint32_t BiosTimer::ticks() const {
  return bda::Area(m_.ram()).tick_count();
}

void BiosTimer::set_ticks(uint32_t count) {
  assert(count < bda::kTicksPerDay);
  bda::Area(m_.ram()).set_tick_count(count);
}

uint32_t BiosTimer::ticks_at(uint32_t seconds_since_midnight) {
  assert(seconds_since_midnight < 24 * 3600);
  return static_cast<uint32_t>(uint64_t{seconds_since_midnight} * kPitInputHz / 65536);
}

Return BiosTimer::on_int08(Regs&) {
  uint32_t count = ticks() + 1;
  if (count >= bda::kTicksPerDay) {
    count = 0;
    bda::Area(m_.ram()).set_midnight_passed(true);
  }
  set_ticks(count);
  m_.interrupt(0x1C);
  m_.cli();
  m_.out8(Pic::kCommandPort, Pic::kNonSpecificEoi);
  return Return::Iret;
}

}  // namespace qim::pc
