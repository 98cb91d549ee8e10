// Boot, the INT 21h dispatcher, the small kernel functions and the time of day. Processes and memory
// are in process.cpp, the character functions in console.cpp.
#include "pc/dos/kernel.h"
#include "base/little_endian.h"

#include <algorithm>
#include <cassert>

#include "pc/bios/data.h"
#include "pc/dos/calls.h"

namespace qim::pc {

namespace {
// The shell's block: its PSP, then a scratch area for the EXEC calls it makes, then its stack.
constexpr uint16_t kRootDataParas = 0x40;
constexpr uint16_t kRootExecName = 0x0000;    // ASCIIZ program name, up to 127 characters
constexpr uint16_t kRootExecParams = 0x0080;  // EXEC parameter block
constexpr uint16_t kRootExecTail = 0x0090;    // command tail: length, text, CR
constexpr uint16_t kRootExecFcb = 0x0110;     // a blank FCB for both FCB pointers
constexpr uint16_t kMasterEnvironmentParas = 0x20;
constexpr std::string_view kMasterEnvironment[] = {"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM"};

constexpr uint32_t kTicksPerDay = bda::kTicksPerDay;

// Increments InDOS for as long as a function runs, also when a process ends through it by unwinding.
// Touches RAM without a safe point: nothing may run guest code from a destructor.
class InDosScope {
 public:
  explicit InDosScope(uint8_t& byte) : byte_(byte) { ++byte_; }
  ~InDosScope() { --byte_; }
  InDosScope(const InDosScope&) = delete;
  InDosScope& operator=(const InDosScope&) = delete;

 private:
  uint8_t& byte_;
};

bool leap_year(uint16_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

uint8_t days_in_month(uint16_t y, uint8_t m) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday.
uint8_t day_of_week(uint16_t y, uint8_t m, uint8_t d) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const int yy = m < 3 ? y - 1 : y;
  return static_cast<uint8_t>((yy + yy / 4 - yy / 100 + yy / 400 + kOffsets[m - 1] + d) % 7);
}
}  // namespace

Dos::Dos(Machine& m, DosDrive& drive, const ProgramRegistry& programs)
    : m_(m),
      programs_(programs),
      memory_(m, dosdata::kFirstMcb, dosdata::kArenaEnd),
      files_(m, drive,
             ConsoleDevice{
                 [this](uint8_t c) { con_write(std::string_view(reinterpret_cast<const char*>(&c), 1)); },
                 [this](std::span<uint8_t> out) { return con_read(out); }}) {
  boot();
}

Dos::~Dos() {
  // Resident host objects go with the kernel; their handlers must not outlive them in the machine.
  while (!residents_.empty()) {
    const Process& p = *residents_.back().process;
    m_.remove_callbacks_in(uint32_t{p.psp_segment()} << 4, uint32_t{p.block_paras()} << 4);
    destroy_resident(p.psp_segment());
  }
  for (const FarPtr at : rom_handlers_) m_.remove_callback(at);
}

void Dos::boot() {
  using namespace dosdata;
  m_.fill(kSegment, 0, 0, (kFirstMcb - kSegment) * 16u);
  const FarPtr none{0xFFFF, 0xFFFF};
  for (uint16_t off : {0x00, 0x04, 0x08, 0x0C, 0x12, 0x16, 0x1A}) {
    m_.write_far(kSegment, static_cast<uint16_t>(kListOfLists + off), none);
  }
  m_.write16(kSegment, kListOfLists + kLolBytesPerSector, 512);
  m_.write8(kSegment, kListOfLists + kLolBlockDevices, 1);
  m_.write8(kSegment, kListOfLists + kLolLastDrive, 3);
  m_.write16(kSegment, kFirstMcbWord, kFirstMcb);
  memory_.format();

  auto rom = [this](uint8_t vector, std::string name, Handler fn) {
    const FarPtr at = m_.add_rom_callback(std::move(name), std::move(fn));
    rom_handlers_.push_back(at);
    m_.set_vector(vector, at);
  };
  rom(0x20, "DOS terminate", [this](Regs&) -> Return { terminate(0, ExitType::Normal); });
  rom(0x21, "DOS", [this](Regs& r) { return int21(r); });
  // The terminate address is where a parent resumes; here the EXEC boundary does that on the host.
  rom(0x22, "DOS terminate address", [](Regs&) { return Return::Iret; });
  rom(0x23, "DOS Ctrl-Break", [](Regs&) { return Return::Iret; });
  rom(0x24, "DOS critical error", [](Regs& r) {
    r.set_al(3);  // fail the call
    return Return::Iret;
  });
  auto absolute_disk = [](Regs& r) {
    // No sector-level access to the host directory behind drive C:. As absolute disk services do, these leave
    // the caller's flags on the stack; the interrupt flag comes back as the caller had it.
    r.ax = 0x8002;  // drive not ready
    r.set_carry(true);
    return Return::Retf;
  };
  rom(0x25, "DOS absolute disk read", [this, absolute_disk](Regs& r) {
    r.set_flag(kFlagInterrupt, (m_.read16(r.ss, static_cast<uint16_t>(r.sp + 4)) & kFlagInterrupt) != 0);
    return absolute_disk(r);
  });
  rom(0x26, "DOS absolute disk write", [this, absolute_disk](Regs& r) {
    r.set_flag(kFlagInterrupt, (m_.read16(r.ss, static_cast<uint16_t>(r.sp + 4)) & kFlagInterrupt) != 0);
    return absolute_disk(r);
  });
  rom(0x28, "DOS idle", [](Regs&) { return Return::Iret; });
  rom(0x29, "DOS fast console output", [this](Regs& r) {
    const char c = static_cast<char>(r.al());
    con_write(std::string_view(&c, 1));
    return Return::Iret;
  });

  // The shell: its block, then the master environment it owns.
  const uint16_t root_paras = psp::kParas + kRootDataParas;
  const DosMemory::Allocation root = memory_.allocate(root_paras, mcb::kOwnerDos);
  const DosMemory::Allocation env = memory_.allocate(kMasterEnvironmentParas, mcb::kOwnerDos);
  assert(root.error == MemoryError::None && env.error == MemoryError::None);
  root_psp_ = root.segment;
  Mcb(m_, static_cast<uint16_t>(root_psp_ - 1)).set_owner(root_psp_);
  Mcb(m_, static_cast<uint16_t>(root_psp_ - 1)).set_name("COMMAND");
  Mcb(m_, static_cast<uint16_t>(env.segment - 1)).set_owner(root_psp_);
  uint16_t off = 0;
  for (std::string_view s : kMasterEnvironment) {
    m_.write_block(env.segment, off, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    off = static_cast<uint16_t>(off + s.size() + 1);
  }
  build_psp(root_psp_, root_psp_, root_paras, env.segment, {});
  files_.init_handles(root_psp_, 0);
  set_current_psp(root_psp_);
  set_dta({root_psp_, psp::kDefaultDta});
  m_.cpu().ss = static_cast<uint16_t>(root_psp_ + psp::kParas);
  m_.cpu().sp = kRootDataParas * 16;
}

void Dos::build_psp(uint16_t seg, uint16_t parent, uint16_t block_paras, uint16_t environment,
                    std::string_view tail) {
  m_.fill(seg, 0, 0, psp::kBytes);
  m_.write8(seg, psp::kInt20, 0xCD);
  m_.write8(seg, psp::kInt20 + 1, 0x20);
  m_.write16(seg, psp::kTopOfMemory, static_cast<uint16_t>(seg + block_paras));
  m_.write_far(seg, psp::kInt22, m_.vector(0x22));
  m_.write_far(seg, psp::kInt23, m_.vector(0x23));
  m_.write_far(seg, psp::kInt24, m_.vector(0x24));
  m_.write16(seg, psp::kParent, parent);
  m_.write16(seg, psp::kEnvironment, environment);
  static constexpr uint8_t kDosCall[] = {0xCD, 0x21, 0xCB};  // INT 21h; RETF
  m_.write_block(seg, psp::kDosCall, kDosCall);
  for (uint16_t fcb : {psp::kFcb1, psp::kFcb2}) m_.fill(seg, static_cast<uint16_t>(fcb + 1), ' ', 11);
  const size_t n = std::min<size_t>(tail.size(), psp::kMaxTail);
  m_.write8(seg, psp::kTailLength, static_cast<uint8_t>(n));
  m_.write_block(seg, psp::kTail, std::span(reinterpret_cast<const uint8_t*>(tail.data()), n));
  m_.write8(seg, static_cast<uint16_t>(psp::kTail + n), '\r');
}

uint16_t Dos::current_psp_now() const {
  const uint8_t* p = m_.ram() + FarPtr{dosdata::kSegment, dosdata::kCurrentPsp}.linear();
  return base::le16(p);
}

uint16_t Dos::current_psp() {
  return m_.read16(dosdata::kSegment, dosdata::kCurrentPsp);
}
void Dos::set_current_psp(uint16_t psp) {
  m_.write16(dosdata::kSegment, dosdata::kCurrentPsp, psp);
}
FarPtr Dos::dta() {
  return m_.read_far(dosdata::kSegment, dosdata::kDta);
}
void Dos::set_dta(FarPtr dta) {
  m_.write_far(dosdata::kSegment, dosdata::kDta, dta);
}
uint8_t Dos::indos() {
  return m_.ram()[indos_address().linear()];
}
void Dos::set_indos(uint8_t v) {
  m_.ram()[indos_address().linear()] = v;
}

int Dos::exec(std::string_view name, std::string_view arguments) {
  const uint16_t seg = static_cast<uint16_t>(root_psp_ + psp::kParas);
  const std::string_view program = name.substr(0, 127);
  m_.write_block(seg, kRootExecName,
                 std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
  m_.write8(seg, static_cast<uint16_t>(kRootExecName + program.size()), 0);

  std::string tail;
  if (!arguments.empty()) {
    tail.push_back(' ');
    tail.append(arguments);
  }
  tail.resize(std::min<size_t>(tail.size(), psp::kMaxTail));
  m_.write8(seg, kRootExecTail, static_cast<uint8_t>(tail.size()));
  m_.write_block(seg, kRootExecTail + 1,
                 std::span(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
  m_.write8(seg, static_cast<uint16_t>(kRootExecTail + 1 + tail.size()), '\r');

  m_.fill(seg, kRootExecFcb, 0, 16);
  m_.fill(seg, kRootExecFcb + 1, ' ', 11);
  m_.write16(seg, kRootExecParams, 0);  // a copy of the shell's environment
  m_.write_far(seg, kRootExecParams + 2, {seg, kRootExecTail});
  m_.write_far(seg, kRootExecParams + 6, {seg, kRootExecFcb});
  m_.write_far(seg, kRootExecParams + 10, {seg, kRootExecFcb});

  // Through INT 21h, as the shell's own EXEC would go.
  const DosError e = exec_program(m_, {seg, kRootExecName}, {seg, kRootExecParams});
  if (e != DosError::None) return -static_cast<int>(e);
  return child_exit(m_).code;
}

void Dos::fail(Regs& r, KernelError e) {
  r.ax = static_cast<uint16_t>(e);
  r.set_carry(true);
}

void Dos::fail(Regs& r, MemoryError e) {
  r.ax = static_cast<uint16_t>(e);
  r.set_carry(true);
}

Return Dos::int21(Regs& r) {
  InDosScope busy(m_.ram()[indos_address().linear()]);
  m_.sti();  // DOS runs with interrupts enabled: the clock and the keyboard go on during its waits
  const Int21Entry& e = int21_functions()[r.ah()];
  if (e.kernel != nullptr) {
    e.kernel(*this, r);
  } else if (e.files != nullptr) {
    e.files(files_, r, current_psp(), dta());
  } else {
    fail(r, KernelError::InvalidFunction);
  }
  return Return::Retf2;
}

// INT 21h: every function of this DOS, by AH: the kernel's own here, the file half's as DosFiles lists
// them. An AH with no entry is an invalid function (error 1).
const std::array<Dos::Int21Entry, 256>& Dos::int21_functions() {
  static const std::array<Int21Entry, 256> table = [] {
    std::array<Int21Handler, 256> t{};
    t[0x00] = [](Dos& d, Regs&) { d.terminate(0, ExitType::Normal); };
    for (int ah = 0x01; ah <= 0x0C; ++ah) t[ah] = [](Dos& d, Regs& r) { d.char_function(r); };
    t[0x0D] = [](Dos&, Regs&) {};  // disk reset: nothing is buffered
    t[0x1A] = [](Dos& d, Regs& r) { d.set_dta(r.ds_dx()); };
    t[0x25] = [](Dos& d, Regs& r) { d.m_.set_vector(r.al(), r.ds_dx()); };
    t[0x2A] = [](Dos& d, Regs& r) { d.fn_get_date(r); };
    t[0x2C] = [](Dos& d, Regs& r) { d.fn_get_time(r); };
    t[0x2F] = [](Dos& d, Regs& r) {
      const FarPtr dta = d.dta();
      r.es = dta.seg;
      r.bx = dta.off;
    };
    t[0x30] = [](Dos&, Regs& r) {
      r.ax = 0x0005;  // 5.0: major in AL, minor in AH
      r.bx = 0;
      r.cx = 0;
    };
    t[0x31] = [](Dos& d, Regs& r) { d.terminate(r.al(), ExitType::Resident, r.dx); };
    t[0x33] = [](Dos& d, Regs& r) { d.fn_break_and_boot(r); };
    t[0x34] = [](Dos& d, Regs& r) {
      r.es = d.indos_address().seg;
      r.bx = d.indos_address().off;
    };
    t[0x35] = [](Dos& d, Regs& r) {
      const FarPtr v = d.m_.vector(r.al());
      r.es = v.seg;
      r.bx = v.off;
    };
    t[0x48] = [](Dos& d, Regs& r) { d.fn_allocate(r); };
    t[0x49] = [](Dos& d, Regs& r) { d.fn_free(r); };
    t[0x4A] = [](Dos& d, Regs& r) { d.fn_resize(r); };
    t[0x4B] = [](Dos& d, Regs& r) { d.fn_exec(r); };
    t[0x4C] = [](Dos& d, Regs& r) { d.terminate(r.al(), ExitType::Normal); };
    t[0x4D] = [](Dos& d, Regs& r) {
      r.ax = static_cast<uint16_t>(d.exit_code_ | (static_cast<uint16_t>(d.exit_type_) << 8));
      r.set_carry(false);
    };
    t[0x50] = [](Dos& d, Regs& r) { d.set_current_psp(r.bx); };
    t[0x51] = [](Dos& d, Regs& r) { r.bx = d.current_psp(); };
    t[0x52] = [](Dos& d, Regs& r) {
      r.es = d.list_of_lists().seg;
      r.bx = d.list_of_lists().off;
    };
    t[0x62] = t[0x51];
    std::array<Int21Entry, 256> all{};
    for (size_t ah = 0; ah < all.size(); ++ah) all[ah].kernel = t[ah];
    for (const DosFiles::Entry& f : DosFiles::functions()) {
      assert(all[f.ah].kernel == nullptr && "a function has one half");
      all[f.ah].files = f.run;
    }
    return all;
  }();
  return table;
}

void Dos::fn_break_and_boot(Regs& r) {
  switch (r.al()) {
    case 0x00:
      r.set_dl(ctrl_break_ ? 1 : 0);
      break;
    case 0x01:
      ctrl_break_ = r.dl() != 0;
      break;
    case 0x05:
      r.set_dl(3);
      break;  // booted from C:
    case 0x06:
      r.bx = 0x0005;
      r.dx = 0;
      break;
    default:
      r.set_al(0xFF);
      break;
  }
}

// ---- time of day ----------------------------------------------------------------------------------

void Dos::check_midnight() {
  // The BIOS sets the flag when the tick count wraps; DOS takes it and moves the date on.
  bda::Area area(m_.ram());
  if (!area.midnight_passed()) return;
  area.set_midnight_passed(false);
  if (++day_ > days_in_month(year_, month_)) {
    day_ = 1;
    if (++month_ > 12) {
      month_ = 1;
      ++year_;
    }
  }
}

uint32_t Dos::time_hundredths() {
  // Read without a safe point: the BIOS tick count may be watched for clock polls, and 2Ch decides for
  // itself when a call is one.
  const uint32_t ticks = bda::Area(m_.ram()).tick_count() % kTicksPerDay;
  // Ticks come at 1193180 / 65536 Hz, as DOS counts them; a day's last tick is 23:59:59.94.
  return static_cast<uint32_t>(uint64_t{ticks} * 65536 * 100 / 1193180);
}

void Dos::fn_get_time(Regs& r) {
  check_midnight();
  uint32_t now = time_hundredths();
  if (last_time_ == now && m_.clock().asked_again_since(last_time_ns_)) {
    // The program is waiting for the time to change: nothing can change it before the next event. The
    // clock goes there, and the tick comes once this call has returned; the next call tells the new time.
    // The same time read again after work of its own (the start of the next timed step) is no wait.
    m_.poll_idle(Idle::ClockPoll);
  }
  last_time_ = now;
  last_time_ns_ = m_.clock().now_ns();
  r.set_ch(static_cast<uint8_t>(now / 360000));
  r.set_cl(static_cast<uint8_t>(now / 6000 % 60));
  r.set_dh(static_cast<uint8_t>(now / 100 % 60));
  r.set_dl(static_cast<uint8_t>(now % 100));
}

void Dos::fn_get_date(Regs& r) {
  check_midnight();
  r.cx = year_;
  r.set_dh(month_);
  r.set_dl(day_);
  r.set_al(day_of_week(year_, month_, day_));
}

}  // namespace qim::pc
