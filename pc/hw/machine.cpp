#include "pc/hw/machine.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

namespace qim::pc {

namespace {
std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}
std::string far_text(FarPtr p) {
  return hex(p.seg, 4) + ":" + hex(p.off, 4);
}

// "SP=0FF0 (was 0FFE), DS=..." for every register whose value differs.
std::string register_differences(const Regs& was, const Regs& now) {
  const struct {
    const char* name;
    uint16_t Regs::*field;
  } kFields[] = {{"AX", &Regs::ax}, {"BX", &Regs::bx},      {"CX", &Regs::cx}, {"DX", &Regs::dx},
                 {"SI", &Regs::si}, {"DI", &Regs::di},      {"BP", &Regs::bp}, {"SP", &Regs::sp},
                 {"CS", &Regs::cs}, {"IP", &Regs::ip},      {"DS", &Regs::ds}, {"ES", &Regs::es},
                 {"SS", &Regs::ss}, {"FLAGS", &Regs::flags}};
  std::string out;
  for (const auto& f : kFields) {
    if (was.*f.field == now.*f.field) continue;
    if (!out.empty()) out += ", ";
    out += std::string(f.name) + "=" + hex(now.*f.field, 4) + " (was " + hex(was.*f.field, 4) + ")";
  }
  return out;
}
}  // namespace

// One interrupt call running; also when it is left by an exception (a program's end unwinding).
struct Machine::Frame {
  explicit Frame(Machine& m) : m(m) { m.enter_frame(); }
  ~Frame() { m.leave_frame(); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  Machine& m;
};

void MemoryDevice::read_block(uint16_t off, std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = read8(static_cast<uint16_t>(off + i));
}
void MemoryDevice::write_block(uint16_t off, std::span<const uint8_t> in) {
  for (size_t i = 0; i < in.size(); ++i) write8(static_cast<uint16_t>(off + i), in[i]);
}
void MemoryDevice::fill(uint16_t off, uint8_t v, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) write8(static_cast<uint16_t>(off + i), v);
}

Machine::Machine() : ram_(kRamBytes, 0) {
  on_port_write(Pic::kCommandPort, [this](uint8_t v) { pic_.command(v); });
  on_port_read(Pic::kCommandPort, [this] { return pic_.requests(); });
  on_port_write(Pic::kMaskPort, [this](uint8_t v) { pic_.set_mask(v); });
  on_port_read(Pic::kMaskPort, [this] { return pic_.mask(); });
  // Every vector starts at a handler that reports the call: a program that calls an interrupt nobody
  // provides gets a clear fault instead of running into nowhere.
  for (int n = 0; n < 256; ++n) {
    const FarPtr at{kRomSegment, static_cast<uint16_t>(0xE000 + n)};
    add_callback(at, "unhandled INT " + hex(static_cast<uint32_t>(n), 2) + "h", [n, this](Regs& r) -> Return {
      throw MachineFault("INT " + hex(static_cast<uint32_t>(n), 2) + "h (AX=" + hex(r.ax, 4) +
                         ") has no handler in this machine");
      (void)this;
    });
    set_vector(static_cast<uint8_t>(n), at);
  }
  cpu_.ss = 0x0030;  // boot stack below the BIOS data area, as on a PC
  cpu_.sp = 0x0100;
}

// ---- memory ---------------------------------------------------------------------------------------

uint8_t Machine::ram_read(uint32_t linear) {
  linear &= 0xFFFFF;
  if (MemoryDevice* dev = devices_[linear >> 16]) return dev->read8(static_cast<uint16_t>(linear));
  const uint8_t v = ram_[linear];
  if (linear - poll_first_ < poll_bytes_) return clock_poll_read(linear, v);
  return v;
}

void Machine::ram_write(uint32_t linear, uint8_t v) {
  linear &= 0xFFFFF;
  if (MemoryDevice* dev = devices_[linear >> 16]) {
    dev->write8(static_cast<uint16_t>(linear), v);
    return;
  }
  ram_[linear] = v;
}

uint8_t Machine::clock_poll_read(uint32_t linear, uint8_t v) {
  int& last = poll_last_[linear - poll_first_];
  if (last == v) {
    // The same value again: the reader is waiting for it to change, so nothing happens until the next
    // event. The clock jumps there, but this read still gives the value before it: the tick comes in
    // the reader's loop, at its next call into the machine. A read is no interrupt call, so nothing is
    // held for a call's return: a handler that waits for a tick inside a long service sees it come.
    jump_to_next_event(Idle::ClockPoll);
  }
  last = v;
  return v;
}

void Machine::watch_clock_poll(uint32_t linear, uint32_t bytes) {
  poll_first_ = linear;
  poll_bytes_ = std::min<uint32_t>(bytes, static_cast<uint32_t>(poll_last_.size()));
  poll_last_.fill(-1);
}

uint8_t Machine::read8(uint16_t seg, uint16_t off) {
  safe_point();
  return ram_read((uint32_t{seg} << 4) + off);
}

// A word of plain memory, both bytes in one 64 KB block without a device, and neither watched for a
// clock poll: the common case (stacks, vectors, data), read and written without the byte-wise checks.
bool Machine::plain_word(uint32_t linear) const {
  return (linear & 0xFFFF) != 0xFFFF && devices_[linear >> 16] == nullptr &&
         linear - poll_first_ >= poll_bytes_ && linear + 1 - poll_first_ >= poll_bytes_;
}

uint16_t Machine::read16(uint16_t seg, uint16_t off) {
  safe_point();
  const uint32_t base = uint32_t{seg} << 4;
  const uint32_t linear = (base + off) & 0xFFFFF;
  if (off != 0xFFFF && plain_word(linear))
    return static_cast<uint16_t>(ram_[linear] | (ram_[linear + 1] << 8));
  return static_cast<uint16_t>(ram_read(base + off) | (ram_read(base + static_cast<uint16_t>(off + 1)) << 8));
}

uint32_t Machine::read32(uint16_t seg, uint16_t off) {
  return read16(seg, off) | (uint32_t{read16(seg, static_cast<uint16_t>(off + 2))} << 16);
}

void Machine::write8(uint16_t seg, uint16_t off, uint8_t v) {
  safe_point();
  ram_write((uint32_t{seg} << 4) + off, v);
}

void Machine::write16(uint16_t seg, uint16_t off, uint16_t v) {
  safe_point();
  const uint32_t base = uint32_t{seg} << 4;
  const uint32_t linear = (base + off) & 0xFFFFF;
  if (off != 0xFFFF && plain_word(linear)) {
    ram_[linear] = static_cast<uint8_t>(v);
    ram_[linear + 1] = static_cast<uint8_t>(v >> 8);
    return;
  }
  ram_write(base + off, static_cast<uint8_t>(v));
  ram_write(base + static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
}

void Machine::write32(uint16_t seg, uint16_t off, uint32_t v) {
  write16(seg, off, static_cast<uint16_t>(v));
  write16(seg, static_cast<uint16_t>(off + 2), static_cast<uint16_t>(v >> 16));
}

namespace {
// Calls f(linear, done, piece) for the pieces of `count` bytes from seg:off: the largest stretches that
// neither wrap the segment nor cross a 64 KiB page of the address space.
template <class F>
void for_each_piece(uint16_t seg, uint16_t off, uint32_t count, F f) {
  const uint32_t base = uint32_t{seg} << 4;
  uint32_t done = 0;
  while (done < count) {
    const uint16_t o = static_cast<uint16_t>(off + done);
    const uint32_t linear = (base + o) & 0xFFFFF;
    uint32_t piece = std::min<uint32_t>(count - done, 0x10000 - o);
    piece = std::min<uint32_t>(piece, 0x10000 - (linear & 0xFFFF));
    f(linear, done, piece);
    done += piece;
  }
}

bool overlap(uint32_t a, uint32_t a_bytes, uint32_t b, uint32_t b_bytes) {
  return a < b + b_bytes && b < a + a_bytes;
}
}  // namespace

void Machine::copy_out(uint16_t seg, uint16_t off, std::span<uint8_t> out) {
  for_each_piece(seg, off, static_cast<uint32_t>(out.size()),
                 [&](uint32_t linear, uint32_t done, uint32_t piece) {
                   if (MemoryDevice* dev = devices_[linear >> 16]) {
                     dev->read_block(static_cast<uint16_t>(linear), out.subspan(done, piece));
                   } else if (overlap(linear, piece, poll_first_, poll_bytes_)) {
                     for (uint32_t i = 0; i < piece; ++i) out[done + i] = ram_read(linear + i);
                   } else {
                     std::copy_n(ram_.begin() + linear, piece, out.begin() + done);
                   }
                 });
}

void Machine::copy_in(uint16_t seg, uint16_t off, std::span<const uint8_t> in) {
  for_each_piece(seg, off, static_cast<uint32_t>(in.size()),
                 [&](uint32_t linear, uint32_t done, uint32_t piece) {
                   if (MemoryDevice* dev = devices_[linear >> 16]) {
                     dev->write_block(static_cast<uint16_t>(linear), in.subspan(done, piece));
                   } else {
                     std::copy_n(in.begin() + done, piece, ram_.begin() + linear);
                   }
                 });
}

void Machine::read_block(uint16_t seg, uint16_t off, std::span<uint8_t> out) {
  safe_point();
  copy_out(seg, off, out);
}

void Machine::write_block(uint16_t seg, uint16_t off, std::span<const uint8_t> in) {
  safe_point();
  copy_in(seg, off, in);
}

void Machine::fill(uint16_t seg, uint16_t off, uint8_t v, uint32_t count) {
  safe_point();
  for_each_piece(seg, off, count, [&](uint32_t linear, uint32_t, uint32_t piece) {
    if (MemoryDevice* dev = devices_[linear >> 16]) {
      dev->fill(static_cast<uint16_t>(linear), v, piece);
    } else {
      std::fill_n(ram_.begin() + linear, piece, v);
    }
  });
}

struct Machine::BlockMove {
  bool blocks{false};
  std::optional<Work> work;  // what each byte charges, on the side that is a device
  bool source_charges{false};
};

// A move goes in blocks when the blocks give the same bytes, the same device state and the same events:
// the two ranges do not overlap (a smearing move must read what it has just written), each lies wholly
// in plain RAM or wholly in one device, at most one side is a device (the VGA's reads load the latches
// that its writes use), and the source holds no clock-poll bytes (their reads can move the clock).
Machine::BlockMove Machine::plan_block_move(FarPtr src, FarPtr dst, uint32_t count) const {
  struct Range {
    std::array<std::pair<uint32_t, uint32_t>, 4> pieces{};
    size_t n{0};
    MemoryDevice* device{nullptr};
    bool mixed{false};
  };
  const auto range = [&](FarPtr at) {
    Range r;
    for_each_piece(at.seg, at.off, count, [&](uint32_t linear, uint32_t, uint32_t piece) {
      MemoryDevice* dev = devices_[linear >> 16];
      if (r.n == 0) r.device = dev;
      if (dev != r.device || r.n == r.pieces.size()) {
        r.mixed = true;
        return;
      }
      r.pieces[r.n++] = {linear, piece};
    });
    return r;
  };
  const Range from = range(src);
  const Range to = range(dst);
  if (count == 0 || from.mixed || to.mixed || (from.device != nullptr && to.device != nullptr)) return {};
  for (size_t i = 0; i < from.n; ++i) {
    if (overlap(from.pieces[i].first, from.pieces[i].second, poll_first_, poll_bytes_)) return {};
    for (size_t j = 0; j < to.n; ++j) {
      if (overlap(from.pieces[i].first, from.pieces[i].second, to.pieces[j].first, to.pieces[j].second))
        return {};
    }
  }
  const MemoryDevice* dev = from.device != nullptr ? from.device : to.device;
  const std::optional<Work> work = dev != nullptr ? dev->byte_work() : std::nullopt;
  return {true, work, work.has_value() && from.device != nullptr};
}

void Machine::move_up(FarPtr src, FarPtr dst, uint16_t count) {
  const BlockMove plan = plan_block_move(src, dst, count);
  if (!plan.blocks) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t v = read8(src.seg, static_cast<uint16_t>(src.off + i));
      write8(dst.seg, static_cast<uint16_t>(dst.off + i), v);
    }
    return;
  }
  // Each block runs from one safe point to the byte whose charge makes the next event due; the events
  // then come at the safe point after that charge: after the byte's write when the write charges, and
  // between its read and its write when the read does, as byte by byte.
  if (move_buffer_.size() < count) move_buffer_.resize(0x10000);
  uint32_t done = 0;
  while (done < count) {
    safe_point();
    uint64_t n = count - done;
    assert(!due() && "a safe point leaves nothing due");
    if (plan.work) n = std::min(n, clock_.units_until_due(*plan.work));
    const std::span<uint8_t> block(move_buffer_.data(), static_cast<size_t>(n));
    copy_out(src.seg, static_cast<uint16_t>(src.off + done), block);
    const FarPtr to{dst.seg, static_cast<uint16_t>(dst.off + done)};
    if (plan.source_charges) {
      copy_in(to.seg, to.off, block.first(block.size() - 1));
      safe_point();
      copy_in(to.seg, static_cast<uint16_t>(to.off + block.size() - 1), block.last(1));
    } else {
      copy_in(to.seg, to.off, block);
    }
    done += static_cast<uint32_t>(n);
  }
}

void Machine::fill_words(uint16_t seg, uint16_t off, uint16_t v, uint16_t count) {
  bool plain = true;
  for_each_piece(seg, off, 2 * uint32_t{count}, [&](uint32_t linear, uint32_t, uint32_t) {
    if (devices_[linear >> 16] != nullptr) plain = false;
  });
  const auto word = [&](uint32_t i) {
    const uint32_t base = uint32_t{seg} << 4;
    const uint16_t at = static_cast<uint16_t>(off + 2 * i);
    ram_[(base + at) & 0xFFFFF] = static_cast<uint8_t>(v);
    ram_[(base + static_cast<uint16_t>(at + 1)) & 0xFFFFF] = static_cast<uint8_t>(v >> 8);
  };
  if (!plain || count == 0) {
    for (uint32_t i = 0; i < count; ++i) write16(seg, static_cast<uint16_t>(off + 2 * i), v);
    return;
  }
  // Words into plain RAM charge nothing: after the first safe point no other can act.
  safe_point();
  assert(!due() && "a safe point leaves nothing due");
  for (uint32_t i = 0; i < count; ++i) word(i);
}

std::string Machine::read_asciiz(uint16_t seg, uint16_t off, size_t max_len) {
  std::string s;
  for (size_t i = 0; i < max_len; ++i) {
    const uint8_t c = read8(seg, static_cast<uint16_t>(off + i));
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

void Machine::map_device(uint8_t page, MemoryDevice* dev) {
  devices_.at(page) = dev;
}

// ---- stack ----------------------------------------------------------------------------------------

void Machine::push16(uint16_t v) {
  cpu_.sp = static_cast<uint16_t>(cpu_.sp - 2);
  write16(cpu_.ss, cpu_.sp, v);
}

uint16_t Machine::pop16() {
  const uint16_t v = read16(cpu_.ss, cpu_.sp);
  cpu_.sp = static_cast<uint16_t>(cpu_.sp + 2);
  return v;
}

// ---- ports ----------------------------------------------------------------------------------------

void Machine::on_port_read(uint16_t port, PortRead fn) {
  ports_[port].read = std::move(fn);
}
void Machine::on_port_write(uint16_t port, PortWrite fn) {
  ports_[port].writes.push_back(std::move(fn));
}

uint8_t Machine::in8(uint16_t port) {
  safe_point();
  clock_.charge(Work::PortAccess);
  auto it = ports_.find(port);
  if (it == ports_.end() || !it->second.read) return 0xFF;  // nothing drives the bus
  return it->second.read();
}

void Machine::out8(uint16_t port, uint8_t v) {
  safe_point();
  clock_.charge(Work::PortAccess);
  auto it = ports_.find(port);
  if (it == ports_.end()) return;
  for (const PortWrite& w : it->second.writes) w(v);
  safe_point();  // an end of interrupt may make the next request deliverable at once
}

void Machine::out16(uint16_t port, uint16_t v) {
  out8(port, static_cast<uint8_t>(v));
  out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(v >> 8));
}

// ---- callbacks ------------------------------------------------------------------------------------

void Machine::add_callback(FarPtr at, std::string name, Handler fn) {
  callbacks_[at.linear()] = Callback{std::move(name), std::make_shared<const Handler>(std::move(fn))};
}

void Machine::remove_callback(FarPtr at) {
  callbacks_.erase(at.linear());
}

void Machine::remove_callbacks_in(uint32_t first_linear, uint32_t bytes) {
  std::erase_if(callbacks_, [&](const auto& kv) { return kv.first - first_linear < bytes; });
}

bool Machine::has_callback(FarPtr at) const {
  return callbacks_.contains(at.linear());
}

FarPtr Machine::add_rom_callback(std::string name, Handler fn) {
  const FarPtr at{kRomSegment, rom_next_off_};
  rom_next_off_ = static_cast<uint16_t>(rom_next_off_ + 4);
  add_callback(at, std::move(name), std::move(fn));
  return at;
}

std::string Machine::describe(FarPtr p) const {
  auto it = callbacks_.find(p.linear());
  return far_text(p) + (it == callbacks_.end() ? " (no code)" : " (" + it->second.name + ")");
}

Return Machine::enter(FarPtr target, const Entry& how) {
  auto it = callbacks_.find(target.linear());
  if (it == callbacks_.end()) {
    const std::string why = how.kind == Entry::Kind::Interrupt ? "INT " + hex(how.vector, 2) + "h"
                            : how.kind == Entry::Kind::Jump    ? "far jump from " + far_text(how.from)
                                                               : "far call from " + far_text(how.from);
    throw MachineFault(why + " reached " + far_text(target) + ", where no code is: the machine stops");
  }
  // Held: the handler may remove callbacks (a program freeing its own memory) while it runs.
  const std::shared_ptr<const Handler> fn = it->second.fn;
  cpu_.cs = target.seg;
  cpu_.ip = target.off;
  return (*fn)(cpu_);
}

void Machine::leave(Return how, uint16_t flags_before) {
  cpu_.ip = pop16();
  cpu_.cs = pop16();
  switch (how) {
    case Return::Iret:
      cpu_.flags = pop16();
      break;
    case Return::Retf2: {
      pop16();
      // A BIOS or DOS service hands back its status flags; the interrupt flag is the caller's again,
      // as every such service restores it before it returns.
      const uint16_t keep = flags_before & kFlagInterrupt;
      cpu_.flags = static_cast<uint16_t>((cpu_.flags & ~kFlagInterrupt) | keep | kFlagsReserved);
      break;
    }
    case Return::Retf:
      break;
  }
  update_deliverable();
}

void Machine::interrupt(uint8_t n) {
  safe_point();
  clock_.charge(Work::InterruptCall);
  const uint16_t flags_before = cpu_.flags;
  push16(cpu_.flags);
  push16(cpu_.cs);
  push16(cpu_.ip);
  cpu_.set_flag(kFlagInterrupt | kFlagTrap, false);
  update_deliverable();
  const FarPtr target = vector(n);
  {
    // The frame lasts until the return has been popped: what a poll holds comes after that.
    Frame frame(*this);
    const Return how = enter(target, Entry{.kind = Entry::Kind::Interrupt, .vector = n});
    leave(how, flags_before);
  }
  safe_point();
}

void Machine::int86(uint8_t n, Regs& r) {
  const Regs saved = cpu_;
  Regs in = r;
  in.ss = cpu_.ss;
  in.sp = cpu_.sp;
  in.cs = cpu_.cs;
  in.ip = cpu_.ip;
  in.flags = cpu_.flags;
  cpu_ = in;
  interrupt(n);
  r = cpu_;
  const uint16_t if_after = cpu_.flags & kFlagInterrupt;
  cpu_ = saved;
  cpu_.set_flag(kFlagInterrupt, if_after != 0);
  update_deliverable();
}

Return Machine::jump(FarPtr target) {
  const uint16_t cs = cpu_.cs;
  const uint16_t ip = cpu_.ip;
  const Return how = enter(target, Entry{.kind = Entry::Kind::Jump, .from = {cs, ip}});
  return how;
}

void Machine::call_as_interrupt(FarPtr target) {
  const uint16_t flags_before = cpu_.flags;
  const FarPtr here{cpu_.cs, cpu_.ip};
  push16(cpu_.flags);
  push16(cpu_.cs);
  push16(cpu_.ip);
  {
    Frame frame(*this);
    const Return how = enter(target, Entry{.kind = Entry::Kind::Call, .from = here});
    leave(how, flags_before);
  }
  cpu_.cs = here.seg;
  cpu_.ip = here.off;
}

void Machine::sti() {
  cpu_.set_flag(kFlagInterrupt, true);
  update_deliverable();
  safe_point();
}

// ---- interrupt controller -------------------------------------------------------------------------

void Machine::leave_frame() {
  --depth_;
  update_deliverable();
}

void Machine::update_deliverable() {
  if (held_depth_ > depth_) held_depth_ = 0;  // the call that polled has returned
  deliverable_ = cpu_.interrupts() && held_depth_ == 0 && pic_.next_request().has_value();
}

bool Machine::deliver_one() {
  update_deliverable();
  if (!deliverable_) return false;
  const uint8_t vector = pic_.acknowledge();
  const int line = vector - Pic::kVectorBase;
  // A hardware interrupt comes between two instructions of the interrupted code: every register it finds
  // is the program's, and a well-behaved handler gives them all back.
  const Regs saved = cpu_;
  interrupt(vector);
  if (interrupt_check_) {
    const std::string changed = register_differences(saved, cpu_);
    if (!changed.empty()) {
      throw MachineFault("INT " + hex(vector, 2) + "h (IRQ " + std::to_string(line) +
                         ") handed back registers other than it found: " + changed);
    }
  } else {
    const uint16_t flags = cpu_.flags;
    cpu_ = saved;
    cpu_.flags = flags;
  }
  update_deliverable();
  return true;
}

void Machine::service() {
  clock_.run_due();
  update_deliverable();
  while (deliverable_) {
    deliver_one();
    clock_.run_due();
    update_deliverable();
  }
}

void Machine::jump_to_next_event(Idle why) {
  if (host_ == nullptr || !host_->on_idle(why)) {
    if (!clock_.idle_jump()) {
      throw MachineFault("the program waits, but nothing in the machine can ever happen again");
    }
  }
}

void Machine::poll_idle(Idle why) {
  jump_to_next_event(why);
  // The due events run at the next safe point; what they make deliverable waits for the polling
  // call's return.
  const int until = poll_boundary_ > 0 ? std::min(poll_boundary_, depth_) : depth_;
  if (until > 0 && (held_depth_ == 0 || until < held_depth_)) held_depth_ = until;
  update_deliverable();
}

void Machine::idle(Idle why) {
  if (host_ != nullptr && host_->on_idle(why)) {
    safe_point();
    return;
  }
  if (!clock_.idle_jump()) {
    throw MachineFault("the program waits, but nothing in the machine can ever happen again");
  }
  service();
}

}  // namespace qim::pc
