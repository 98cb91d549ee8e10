// Processes: EXEC of the built-in programs, their end (terminate or keep resident), the memory
// functions, and the release of resident programs whose memory has been freed.
#include <algorithm>
#include <cassert>

#include "pc/dos/kernel.h"

namespace qim::pc {

namespace {
constexpr uint16_t kMinResidentParas = 6;  // DOS keeps at least the PSP's first 60h bytes
constexpr size_t kMaxEnvironmentBytes = 0x8000;
constexpr size_t kMaxNameChars = 127;  // the ASCIIZ name DOS takes is 128 bytes with its zero
}  // namespace

// ---- Process --------------------------------------------------------------------------------------

Process::Process(Dos& dos, ProgramInfo program, uint16_t psp, uint16_t parent_psp, uint16_t environment,
                 uint16_t block_paras, FarPtr stack)
    : dos_(&dos),
      program_(std::move(program)),
      psp_(psp),
      parent_psp_(parent_psp),
      environment_(environment),
      block_paras_(block_paras),
      stack_(stack) {}

Machine& Process::machine() const {
  return dos_->machine();
}

std::string Process::command_tail() const {
  Machine& m = machine();
  const uint8_t n = std::min<uint8_t>(m.read8(psp_, psp::kTailLength), psp::kMaxTail);
  std::string s(n, '\0');
  m.read_block(psp_, psp::kTail, std::span(reinterpret_cast<uint8_t*>(s.data()), s.size()));
  return s;
}

void Process::add_callback(FarPtr at, std::string name, Handler fn) {
  [[maybe_unused]] const uint32_t first = uint32_t{psp_} << 4;
  assert(at.linear() >= first && at.linear() < first + (uint32_t{block_paras_} << 4));
  Process* self = this;
  machine().add_callback(at, std::move(name), [self, fn = std::move(fn)](Regs& r) {
    // While any handler of a resident program runs, its host object stays: the handler may be the one
    // that frees the program's memory.
    struct Running {
      explicit Running(Process* p) : p(p) { ++p->running_handlers_; }
      ~Running() {
        if (--p->running_handlers_ == 0 && p->release_pending_) p->dos_->destroy_resident(p->psp_);
      }
      Process* p;
    } running(self);
    return fn(r);
  });
}

// ---- memory functions -----------------------------------------------------------------------------

void Dos::fn_allocate(Regs& r) {
  const DosMemory::Allocation a = memory_.allocate(r.bx, current_psp());
  if (a.error != MemoryError::None) {
    fail(r, a.error);
    r.bx = a.largest_paras;
    return;
  }
  r.ax = a.segment;
  r.set_carry(false);
}

void Dos::fn_free(Regs& r) {
  const std::optional<Mcb> b = memory_.find(r.es);
  const uint16_t owner = b ? b->owner() : mcb::kOwnerFree;
  const MemoryError e = memory_.free(r.es);
  if (e != MemoryError::None) {
    fail(r, e);
    return;
  }
  r.set_carry(false);
  if (owner != mcb::kOwnerFree && is_resident(owner) && memory_.blocks_of(owner).empty()) {
    release_resident(owner);
  }
}

void Dos::fn_resize(Regs& r) {
  const DosMemory::Resize s = memory_.resize(r.es, r.bx);
  if (s.error != MemoryError::None) {
    fail(r, s.error);
    r.bx = s.max_paras;
    return;
  }
  for (Process* p : running_) {
    if (p->psp_ == r.es) p->block_paras_ = r.bx;
  }
  for (Resident& e : residents_) {
    if (e.process->psp_ == r.es) e.process->block_paras_ = r.bx;
  }
  r.set_carry(false);
}

bool Dos::is_resident(uint16_t psp) const {
  return std::any_of(residents_.begin(), residents_.end(),
                     [psp](const Resident& e) { return e.process->psp_ == psp; });
}

void Dos::release_resident(uint16_t psp) {
  const auto it = std::find_if(residents_.begin(), residents_.end(),
                               [psp](const Resident& e) { return e.process->psp_ == psp; });
  if (it == residents_.end()) return;
  if (it->process->running_handlers_ > 0) {
    it->process->release_pending_ = true;  // the last handler to return destroys it
    return;
  }
  destroy_resident(psp);
}

void Dos::destroy_resident(uint16_t psp) {
  const auto it = std::find_if(residents_.begin(), residents_.end(),
                               [psp](const Resident& e) { return e.process->psp_ == psp; });
  if (it == residents_.end()) return;
  // Out of the list first: the program's destructor may call DOS.
  Resident gone = std::move(*it);
  residents_.erase(it);
  gone.program.reset();
  gone.process.reset();
}

// ---- EXEC -----------------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> Dos::environment_strings(uint16_t segment) {
  // The strings up to and including the empty one that ends them.
  std::vector<uint8_t> out;
  uint8_t prev = 0xFF;
  for (size_t i = 0; i < kMaxEnvironmentBytes; ++i) {
    const uint8_t c = m_.read8(segment, static_cast<uint16_t>(i));
    out.push_back(c);
    if (c == 0 && (prev == 0 || i == 0)) {
      if (i == 0) out.push_back(0);
      return out;
    }
    prev = c;
  }
  return std::nullopt;
}

void Dos::fn_exec(Regs& r) {
  if (r.al() != 0x00) {
    fail(r, KernelError::InvalidFunction);  // only load-and-execute: no debuggers, no overlays
    return;
  }
  // A name is taken whole or not at all: one longer than DOS's 127 characters would name another
  // program if it were cut.
  const std::string name = m_.read_asciiz(r.ds, r.dx, kMaxNameChars + 1);
  if (name.size() > kMaxNameChars) {
    fail(r, KernelError::PathNotFound);
    return;
  }
  const ProgramInfo* info = programs_.find(name);
  if (info == nullptr) {
    fail(r, KernelError::FileNotFound);
    return;
  }
  const FarPtr params = r.es_bx();
  const uint16_t env_arg = m_.read16(params.seg, params.off);
  const FarPtr tail_at = m_.read_far(params.seg, static_cast<uint16_t>(params.off + 2));
  const FarPtr fcb_at[2] = {m_.read_far(params.seg, static_cast<uint16_t>(params.off + 6)),
                            m_.read_far(params.seg, static_cast<uint16_t>(params.off + 10))};
  const uint16_t parent = current_psp();

  std::optional<std::vector<uint8_t>> env =
      environment_strings(env_arg != 0 ? env_arg : m_.read16(parent, psp::kEnvironment));
  if (!env) {
    fail(r, KernelError::BadEnvironment);
    return;
  }
  // DOS 3 and later put the program's own full name after the strings, behind a count word of 1.
  const std::string full_name = info->full_name();
  env->push_back(1);
  env->push_back(0);
  env->insert(env->end(), full_name.begin(), full_name.end());
  env->push_back(0);

  const uint8_t tail_length = std::min<uint8_t>(m_.read8(tail_at), psp::kMaxTail);
  std::string tail(tail_length, '\0');
  m_.read_block(tail_at.seg, static_cast<uint16_t>(tail_at.off + 1),
                std::span(reinterpret_cast<uint8_t*>(tail.data()), tail.size()));

  const DosMemory::Allocation env_block =
      memory_.allocate(static_cast<uint16_t>((env->size() + 15) / 16), mcb::kOwnerDos);
  if (env_block.error != MemoryError::None) {
    fail(r, env_block.error);
    return;
  }
  const uint16_t block_paras = static_cast<uint16_t>(psp::kParas + info->image_paras);
  const DosMemory::Allocation block = memory_.allocate(block_paras, mcb::kOwnerDos);
  if (block.error != MemoryError::None) {
    memory_.free(env_block.segment);
    fail(r, block.error);
    return;
  }
  const uint16_t child = block.segment;
  Mcb(m_, static_cast<uint16_t>(child - 1)).set_owner(child);
  Mcb(m_, static_cast<uint16_t>(child - 1)).set_name(info->name);
  Mcb(m_, static_cast<uint16_t>(env_block.segment - 1)).set_owner(child);
  m_.write_block(env_block.segment, 0, *env);

  build_psp(child, parent, block_paras, env_block.segment, tail);
  for (int i = 0; i < 2; ++i) {
    if (fcb_at[i] == FarPtr{} || fcb_at[i] == FarPtr{0xFFFF, 0xFFFF}) continue;
    uint8_t fcb[16];
    m_.read_block(fcb_at[i].seg, fcb_at[i].off, fcb);
    m_.write_block(child, i == 0 ? psp::kFcb1 : psp::kFcb2, fcb);
  }
  files_.init_handles(child, parent);

  // The stack sits at the top of the image in the data segment, or at the top of its first 64 KiB.
  const uint16_t data = static_cast<uint16_t>(child + psp::kParas);
  const FarPtr stack{data,
                     static_cast<uint16_t>(std::min<uint32_t>(uint32_t{info->image_paras} * 16, 0x10000))};
  m_.write_far(parent, psp::kSavedStack, {r.ss, r.sp});

  std::unique_ptr<Process> proc(
      new Process(*this, *info, child, parent, env_block.segment, block_paras, stack));
  std::unique_ptr<HostProgram> program = info->factory();

  const Termination end = run_process(*proc, *program, r);
  Process& ended = *proc;
  end_process(ended, end, std::move(program), std::move(proc));
  r.set_carry(false);
  if (exec_observer_) exec_observer_(ExecEnd{info->name, parent, end.code, end.type});
}

Dos::Termination Dos::run_process(Process& proc, HostProgram& program, Regs& r) {
  const uint16_t parent = current_psp();
  const Regs saved = r;
  const FarPtr saved_dta = dta();
  const uint8_t indos_here = indos();
  set_current_psp(proc.psp_);
  set_dta({proc.psp_, psp::kDefaultDta});
  r = Regs{};
  r.ss = proc.stack_.seg;
  r.sp = proc.stack_.off;
  r.ds = proc.psp_;
  r.es = proc.psp_;
  r.cs = proc.data_segment();
  r.ip = 0;
  // From the child's side DOS has returned: InDOS is what it was before this EXEC call, and the
  // interrupt call it came through is its parent's.
  set_indos(static_cast<uint8_t>(indos_here > 0 ? indos_here - 1 : 0));
  running_.push_back(&proc);
  Termination end;
  try {
    Machine::ProgramLevel level(m_);
    program.main(proc);
  } catch (const Termination& t) {
    end = t;
  } catch (...) {
    // A machine fault or stop ends the whole run; leave the kernel as the parent knew it.
    running_.pop_back();
    set_indos(indos_here);
    set_current_psp(parent);
    set_dta(saved_dta);
    r = saved;
    throw;
  }
  running_.pop_back();
  set_indos(indos_here);
  r = saved;
  set_current_psp(parent);
  set_dta(saved_dta);
  return end;
}

int Dos::run_shell(std::string_view name, std::string_view tail) {
  if (shell_ || !running_.empty()) return -static_cast<int>(KernelError::InvalidFunction);
  const ProgramInfo* info = programs_.find(name);
  if (info == nullptr) return -static_cast<int>(KernelError::FileNotFound);
  const uint16_t block_paras = static_cast<uint16_t>(psp::kParas + info->image_paras);
  if (memory_.resize(root_psp_, block_paras).error != MemoryError::None) {
    return -static_cast<int>(MemoryError::InsufficientMemory);
  }
  const uint16_t env = m_.read16(root_psp_, psp::kEnvironment);
  Mcb(m_, static_cast<uint16_t>(root_psp_ - 1)).set_name(info->name);
  std::string command_tail;
  if (!tail.empty()) {
    command_tail.push_back(' ');
    command_tail.append(tail);
  }
  build_psp(root_psp_, root_psp_, block_paras, env, command_tail);
  // build_psp cleared the handle table: the standard devices of boot are the shell's again.
  files_.close_process_handles(root_psp_);
  files_.init_handles(root_psp_, 0);
  const uint16_t data = static_cast<uint16_t>(root_psp_ + psp::kParas);
  const FarPtr stack{data,
                     static_cast<uint16_t>(std::min<uint32_t>(uint32_t{info->image_paras} * 16, 0x10000))};
  shell_.reset(new Process(*this, *info, root_psp_, root_psp_, env, block_paras, stack));
  std::unique_ptr<HostProgram> program = info->factory();
  Regs& r = m_.cpu();  // the shell starts on its own stack, as EXEC starts a child
  const Termination end = run_process(*shell_, *program, r);
  // The shell's memory stays as it was: on a PC the machine would now halt, here the session is over.
  program.reset();
  shell_.reset();
  exit_code_ = end.code;
  exit_type_ = end.type;
  return end.code;
}

void Dos::terminate(uint8_t code, ExitType type, uint16_t keep_paras) {
  if (running_.empty()) throw MachineFault("the shell tried to end: there is no parent to return to");
  throw Termination{code, type, keep_paras};
}

void Dos::end_process(Process& proc, const Termination& end, std::unique_ptr<HostProgram> program,
                      std::unique_ptr<Process> owned) {
  const uint16_t psp = proc.psp_;
  files_.close_process_handles(psp);
  m_.set_vector(0x22, m_.read_far(psp, psp::kInt22));
  m_.set_vector(0x23, m_.read_far(psp, psp::kInt23));
  m_.set_vector(0x24, m_.read_far(psp, psp::kInt24));
  exit_code_ = end.code;
  exit_type_ = end.type;
  if (end.type == ExitType::Resident) {
    // Everything the program owns stays; only its own block is cut to what it asked to keep.
    memory_.resize(psp, std::max(end.keep_paras, kMinResidentParas));
    if (const std::optional<Mcb> b = memory_.find(psp)) proc.block_paras_ = b->size_paras();
    residents_.push_back(Resident{std::move(program), std::move(owned)});
    return;
  }
  for (const uint16_t block : memory_.blocks_of(psp)) memory_.free(block);
  program.reset();
  owned.reset();
}

}  // namespace qim::pc
