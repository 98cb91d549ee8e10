// The virtual PC: 1 MiB of RAM, the CPU's register set, the interrupt vector table at 0000:0000, host
// callbacks at far addresses, I/O ports and the clock. It owns the interrupt controller (pic.h) and wires
// its ports, and it delivers the controller's requests.
//
// There is no instruction decoder. The program that runs is host code, and it is the CPU: it calls into
// the machine to touch memory, to do port I/O and to execute INT n. Every such call is a safe point: the
// clock's due events run there, and pending hardware interrupts are delivered through the vector table
// when the interrupt flag is set. Programs of this suite always poll, so this is enough.
//
// Interrupt vectors are real. The table lives in RAM; INT n reads it and calls the host callback that is
// registered at the far address found there. Chaining is calling or jumping to a saved vector. Reaching a
// far address with no callback is a machine fault: a clear report and an orderly stop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pc/hw/clock.h"
#include "pc/hw/pic.h"
#include "pc/hw/regs.h"

namespace qim::pc {

inline constexpr uint32_t kRamBytes = 0x100000;

// A fault of the machine itself (a jump to an address with no code, an unhandled interrupt): never the
// program's fault alone, always reported and ending the run.
class MachineFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown to end the whole run in an orderly way (a front end's decision: script used up, window closed).
class MachineStop : public std::runtime_error {
 public:
  MachineStop(int status, const std::string& why) : std::runtime_error(why), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// How a callback leaves: the three ways real handlers return.
enum class Return {
  Iret,   // pop IP, CS and FLAGS: the caller's flags come back
  Retf2,  // pop IP and CS, drop the flags word: the handler's status flags reach the caller
  Retf,   // pop IP and CS only: the caller's flags stay on the stack (INT 25h/26h convention)
};

using Handler = std::function<Return(Regs&)>;

// A device that claims a 64 KiB page of the address space (the VGA at A000h).
class MemoryDevice {
 public:
  virtual ~MemoryDevice() = default;
  virtual uint8_t read8(uint16_t off) = 0;
  virtual void write8(uint16_t off, uint8_t v) = 0;
  // Block forms; the default goes byte by byte. Offsets wrap within the page.
  virtual void read_block(uint16_t off, std::span<uint8_t> out);
  virtual void write_block(uint16_t off, std::span<const uint8_t> in);
  // The work that each byte read or written here charges to the clock, if any. A block move stops
  // where one of those charges would make an event due, so the event still comes between two bytes.
  virtual std::optional<Work> byte_work() const { return std::nullopt; }
  virtual void fill(uint16_t off, uint8_t v, uint32_t count);
};

// Why a program polled and found nothing new. The host may use the moment (type the next scripted key),
// otherwise the clock jumps to the next event.
enum class Idle { KeyPoll, ClockPoll };

// Front-end hooks. All are optional.
class MachineHost {
 public:
  virtual ~MachineHost() = default;
  // Returns true when the host did something that may end the poll (so no time jump is needed).
  virtual bool on_idle(Idle why) {
    (void)why;
    return false;
  }
  // Characters that the video BIOS writes in text mode, as code page 437 bytes.
  virtual void on_text(std::string_view text) { (void)text; }
  // A program's run-time error report ("Error 53 occurred"), just before the program ends with it:
  // in graphics mode the screen is the only other place where it shows.
  virtual void on_error_report(std::string_view line) { (void)line; }
};

class Machine {
 public:
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  Regs& cpu() { return cpu_; }
  void set_host(MachineHost* host) { host_ = host; }
  MachineHost* host() const { return host_; }

  // ---- memory -------------------------------------------------------------------------------------
  // All accessors are safe points. Offsets wrap within the segment, addresses within 1 MiB.
  uint8_t read8(FarPtr p) { return read8(p.seg, p.off); }
  uint8_t read8(uint16_t seg, uint16_t off);
  uint16_t read16(uint16_t seg, uint16_t off);
  uint32_t read32(uint16_t seg, uint16_t off);
  void write8(uint16_t seg, uint16_t off, uint8_t v);
  void write16(uint16_t seg, uint16_t off, uint16_t v);
  void write32(uint16_t seg, uint16_t off, uint32_t v);
  void write8(FarPtr p, uint8_t v) { write8(p.seg, p.off, v); }
  FarPtr read_far(uint16_t seg, uint16_t off) { return FarPtr::from_dword(read32(seg, off)); }
  void write_far(uint16_t seg, uint16_t off, FarPtr p) { write32(seg, off, p.dword()); }

  void read_block(uint16_t seg, uint16_t off, std::span<uint8_t> out);
  void write_block(uint16_t seg, uint16_t off, std::span<const uint8_t> in);
  void fill(uint16_t seg, uint16_t off, uint8_t v, uint32_t count);
  // REP MOVSB upward: byte i from src + i to dst + i, each read before the next write, with a safe point
  // between bytes (offsets wrap within their segments). An overlapping higher destination smears.
  void move_up(FarPtr src, FarPtr dst, uint16_t count);
  // REP STOSW: `count` copies of the word `v` from seg:off upward, with a safe point before each word.
  void fill_words(uint16_t seg, uint16_t off, uint16_t v, uint16_t count);
  std::string read_asciiz(uint16_t seg, uint16_t off, size_t max_len = 256);

  // Direct views of plain RAM for devices and tests that need no safe point (never the VGA page).
  uint8_t* ram() { return ram_.data(); }
  void map_device(uint8_t page, MemoryDevice* dev);  // page = linear address >> 16

  // A range whose repeated reads with the same value count as a clock poll (the BIOS tick count).
  void watch_clock_poll(uint32_t linear, uint32_t bytes);

  // ---- stack ---------------------------------------------------------------------------------------
  void push16(uint16_t v);
  uint16_t pop16();

  // ---- I/O ports -----------------------------------------------------------------------------------
  using PortRead = std::function<uint8_t()>;
  using PortWrite = std::function<void(uint8_t)>;
  // One reader per port; any number of writers (port 61h has a speaker half and a keyboard half).
  void on_port_read(uint16_t port, PortRead fn);
  void on_port_write(uint16_t port, PortWrite fn);
  uint8_t in8(uint16_t port);
  void out8(uint16_t port, uint8_t v);
  void out16(uint16_t port, uint16_t v);  // low byte to port, high byte to port + 1

  // ---- callbacks and interrupts --------------------------------------------------------------------
  // Registers host code at a far address. The name appears in fault reports.
  void add_callback(FarPtr at, std::string name, Handler fn);
  void remove_callback(FarPtr at);
  // Drops every callback in [first, first + bytes): memory that is freed loses its code.
  void remove_callbacks_in(uint32_t first_linear, uint32_t bytes);
  bool has_callback(FarPtr at) const;
  // Allocates an address in the machine's ROM area for a built-in handler.
  FarPtr add_rom_callback(std::string name, Handler fn);

  FarPtr vector(uint8_t n) { return read_far(0, static_cast<uint16_t>(n * 4)); }
  void set_vector(uint8_t n, FarPtr p) { write_far(0, static_cast<uint16_t>(n * 4), p); }

  // INT n on the live register set, as the instruction does it: push FLAGS, CS, IP; clear IF and TF;
  // enter the handler the vector names; return as the handler chose.
  void interrupt(uint8_t n);
  // INT n with a register set of the caller's; the live registers are left as they were. The stack and
  // the interrupt flag are the live ones. On return `r` holds the handler's results and flags.
  void int86(uint8_t n, Regs& r);
  // Far jump to a saved handler from inside a handler: the same stack frame, the target's way of return.
  Return jump(FarPtr target);
  // PUSHF; CALL FAR target: call a saved handler as an interrupt and come back here.
  void call_as_interrupt(FarPtr target);

  void cli() { cpu_.set_flag(kFlagInterrupt, false); }
  void sti();

  // ---- interrupt controller ------------------------------------------------------------------------
  // Devices raise their lines here; a request is delivered at the next safe point that may take it.
  Pic& pic() { return pic_; }
  const Pic& pic() const { return pic_; }
  // How a hardware interrupt's registers come back. Normally the machine puts back every register it
  // found, as a well-behaved handler does. In checking mode it does not: the handler's own pushes and pops
  // must hand back every register, the flags and SS:SP exactly as found, or the delivery ends in a
  // MachineFault that names each difference. Tests of resident handlers that switch stacks use it.
  void set_interrupt_check(bool on) { interrupt_check_ = on; }
  bool interrupt_check() const { return interrupt_check_; }

  // ---- time ----------------------------------------------------------------------------------------
  // The safe point: run due events, deliver a pending interrupt. Cheap when nothing is due.
  void safe_point() {
    if (due()) service();
  }
  // A wait inside a call found nothing new: let the host act, else jump to the next event, and deliver
  // what is due there and then, inside the call that waits. Faults when nothing can ever happen again
  // (no event scheduled).
  void idle(Idle why);
  // A poll that goes back to its caller found nothing new (a key status call, a read of the tick byte):
  // as idle(), but the interrupts that the jump makes due are held until the interrupt call that polled
  // has returned, as if they had come in the caller's loop between two polls. Polled by plain program
  // code (no interrupt call), they come at its next call into the machine.
  void poll_idle(Idle why);

  // Makes the interrupt call that is running the one whose return ends the holds of poll_idle(): a DOS
  // function that asks the BIOS for its caller (key status through INT 16h) polls for that caller.
  class PollBoundary {
   public:
    explicit PollBoundary(Machine& m) : m_(m), saved_(m.poll_boundary_) { m.poll_boundary_ = m.depth_; }
    ~PollBoundary() { m_.poll_boundary_ = saved_; }
    PollBoundary(const PollBoundary&) = delete;
    PollBoundary& operator=(const PollBoundary&) = delete;

   private:
    Machine& m_;
    int saved_;
  };

  // A program started by EXEC runs as plain code: the interrupt call that started it is its parent's,
  // and no hold of the parent's polls reaches into it.
  class ProgramLevel {
   public:
    explicit ProgramLevel(Machine& m)
        : m_(m), depth_(m.depth_), held_(m.held_depth_), boundary_(m.poll_boundary_) {
      m.depth_ = 0;
      m.held_depth_ = 0;
      m.poll_boundary_ = 0;
      m.update_deliverable();
    }
    ~ProgramLevel() {
      m_.depth_ = depth_;
      m_.held_depth_ = held_;
      m_.poll_boundary_ = boundary_;
      m_.update_deliverable();
    }
    ProgramLevel(const ProgramLevel&) = delete;
    ProgramLevel& operator=(const ProgramLevel&) = delete;

   private:
    Machine& m_;
    int depth_;
    int held_;
    int boundary_;
  };
  // Interrupt calls running (INT n and far calls of handlers as interrupts), counted from the running
  // program's level.
  int interrupt_depth() const { return depth_; }

  // A static description of the callback at an address, for reports.
  std::string describe(FarPtr p) const;

 private:
  struct Callback {
    std::string name;
    // Shared, so that a call holds its handler while the handler removes callbacks (a program freeing
    // its own memory) without copying it on every call.
    std::shared_ptr<const Handler> fn;
  };
  // How control came to an address: spelled out only when no code is there.
  struct Entry {
    enum class Kind { Interrupt, Jump, Call };
    Kind kind{Kind::Interrupt};
    uint8_t vector{0};  // of an interrupt
    FarPtr from{};      // of a jump or a call
  };
  struct PortHandlers {
    PortRead read;
    std::vector<PortWrite> writes;
  };

  void service();
  // A poll found nothing new: the host may act, else the clock jumps to the next event.
  void jump_to_next_event(Idle why);
  void update_deliverable();
  struct Frame;
  void enter_frame() { ++depth_; }
  void leave_frame();
  bool deliver_one();
  Return enter(FarPtr target, const Entry& how);
  void leave(Return how, uint16_t flags_before);
  bool plain_word(uint32_t linear) const;
  uint8_t ram_read(uint32_t linear);
  void ram_write(uint32_t linear, uint8_t v);
  // Whether a safe point now would act: an event due or an interrupt that can be delivered.
  bool due() const { return clock_.now_ns() >= clock_.next_event_ns() || deliverable_; }
  // The block accessors' work without their safe point.
  void copy_out(uint16_t seg, uint16_t off, std::span<uint8_t> out);
  void copy_in(uint16_t seg, uint16_t off, std::span<const uint8_t> in);
  // Whether move_up(src, dst, count) can go in blocks with the same result and the same events as byte
  // by byte, and what each byte then charges.
  struct BlockMove;
  BlockMove plan_block_move(FarPtr src, FarPtr dst, uint32_t count) const;
  uint8_t clock_poll_read(uint32_t linear, uint8_t v);

  Clock clock_;
  Regs cpu_{};
  MachineHost* host_{nullptr};
  std::vector<uint8_t> ram_;
  std::vector<uint8_t> move_buffer_;
  std::array<MemoryDevice*, 16> devices_{};
  std::unordered_map<uint32_t, Callback> callbacks_;
  uint16_t rom_next_off_{0x0100};
  std::unordered_map<uint16_t, PortHandlers> ports_;

  uint32_t poll_first_{0};
  uint32_t poll_bytes_{0};
  std::array<int, 4> poll_last_{-1, -1, -1, -1};

  Pic pic_{[this] { update_deliverable(); }};
  bool deliverable_{false};
  int depth_{0};          // interrupt calls running
  int held_depth_{0};     // >0: no delivery until the call at this depth has returned
  int poll_boundary_{0};  // >0: polls inside hold until the call at this depth returns
  bool interrupt_check_{false};
};

// ROM segment of built-in handlers.
inline constexpr uint16_t kRomSegment = 0xF000;

}  // namespace qim::pc
