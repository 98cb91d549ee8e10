// The DOS kernel of the virtual PC: INT 21h and its neighbours (20h, 22h-26h, 28h, 29h), the memory arena,
// processes with their PSP, EXEC of the built-in programs, terminate and keep resident, the InDOS byte and
// the character functions. The file half (handles, directories, searches) is DosFiles. INT 21h goes
// through one table by AH (Dos::int21_functions): the kernel's functions and the ones DosFiles lists.
//
// Everything a resident program may inspect is real data in RAM: the InDOS byte, the list of lists with
// the first MCB segment just below it, the current PSP and DTA, the MCB chain and every PSP. Host-side
// state (the running programs' host objects, the resident list) only mirrors what RAM says.
//
// Low memory:
//   0000:0000  interrupt vectors
//   0040:0000  BIOS data area
//   0070:0000  DOS data (below), up to the first MCB at 0100h
//   0100:0000  first MCB; the arena runs up to A000h
//
// PSP (the first 100h bytes of a program block):
//   00h  INT 20h          02h  first segment after the block    0Ah/0Eh/12h  saved INT 22h/23h/24h
//   16h  parent PSP       18h  job file table (20 handles)      2Ch  environment segment
//   2Eh  SS:SP at the last INT 21h call                         32h  handle count   34h  handle table
//   50h  INT 21h, RETF    5Ch/6Ch  FCBs                         80h  command tail length, 81h text + CR
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/files.h"
#include "pc/dos/memory.h"
#include "pc/dos/programs.h"
#include "pc/hw/machine.h"

namespace qim::pc {

namespace dosdata {
inline constexpr uint16_t kSegment = 0x0070;
inline constexpr uint16_t kErrorMode = 0x0010;     // byte: set while a critical error is handled
inline constexpr uint16_t kInDos = 0x0011;         // byte: nonzero while an INT 21h function runs
inline constexpr uint16_t kCurrentPsp = 0x0012;    // word
inline constexpr uint16_t kDta = 0x0014;           // far pointer
inline constexpr uint16_t kFirstMcbWord = 0x0026;  // word at list of lists - 2
inline constexpr uint16_t kListOfLists = 0x0028;
// Fields of the list of lists that this machine fills; the pointers it does not keep in RAM are FFFF:FFFF.
inline constexpr uint16_t kLolBytesPerSector = 0x10;  // word
inline constexpr uint16_t kLolBlockDevices = 0x20;    // byte
inline constexpr uint16_t kLolLastDrive = 0x21;       // byte
inline constexpr uint16_t kLolBytes = 0x22;
inline constexpr uint16_t kFirstMcb = 0x0100;
inline constexpr uint16_t kArenaEnd = 0xA000;
}  // namespace dosdata

namespace psp {
inline constexpr uint16_t kInt20 = 0x00;
inline constexpr uint16_t kTopOfMemory = 0x02;
inline constexpr uint16_t kInt22 = 0x0A;
inline constexpr uint16_t kInt23 = 0x0E;
inline constexpr uint16_t kInt24 = 0x12;
inline constexpr uint16_t kParent = 0x16;
inline constexpr uint16_t kJobFileTable = 0x18;
inline constexpr uint16_t kJobFileEntries = 20;
inline constexpr uint16_t kEnvironment = 0x2C;
inline constexpr uint16_t kSavedStack = 0x2E;
inline constexpr uint16_t kHandleCount = 0x32;
inline constexpr uint16_t kHandleTable = 0x34;
inline constexpr uint16_t kDosCall = 0x50;
inline constexpr uint16_t kFcb1 = 0x5C;
inline constexpr uint16_t kFcb2 = 0x6C;
inline constexpr uint16_t kTailLength = 0x80;
inline constexpr uint16_t kTail = 0x81;
inline constexpr uint16_t kDefaultDta = 0x80;
inline constexpr uint16_t kBytes = 0x100;
inline constexpr uint16_t kParas = 0x10;
inline constexpr uint16_t kMaxTail = 126;  // the CR must still fit below 100h
}  // namespace psp

// DTA of a search (find first, find next): the kernel's search state in bytes 00h-14h (its layout is
// the file half's own, files.cpp), then the entry found, which programs read.
namespace dta {
inline constexpr uint16_t kStateBytes = 0x15;
inline constexpr uint16_t kAttribute = 0x15;  // byte
inline constexpr uint16_t kTime = 0x16;       // word, DOS packed time
inline constexpr uint16_t kDate = 0x18;       // word, DOS packed date
inline constexpr uint16_t kSize = 0x1A;       // dword
inline constexpr uint16_t kName = 0x1E;       // ASCIIZ, "NAME.EXT"
inline constexpr uint16_t kNameBytes = 13;
inline constexpr uint16_t kBytes = 0x2B;
}  // namespace dta

// Errors of the kernel's own functions, as AX carries them with the carry set. The memory functions
// report MemoryError; the file half has its own list.
enum class KernelError : uint16_t {
  InvalidFunction = 0x01,
  FileNotFound = 0x02,  // EXEC: no such program
  PathNotFound = 0x03,  // EXEC: a name longer than DOS takes
  BadEnvironment = 0x0A,
};

// How the last child ended, as 4Dh reports it in AH.
enum class ExitType : uint8_t { Normal = 0, CtrlBreak = 1, CriticalError = 2, Resident = 3 };

class Dos;

// What a running built-in program gets from DOS: its place in memory and its start-up data.
class Process {
 public:
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  Machine& machine() const;
  Dos& dos() const { return *dos_; }
  const ProgramInfo& program() const { return program_; }
  uint16_t psp_segment() const { return psp_; }
  uint16_t parent_psp() const { return parent_psp_; }
  // The program's own data: the paragraph right after the PSP. Programs place RAM-visible variables
  // (a resident state record, a marker text) at fixed offsets of this segment.
  uint16_t data_segment() const { return static_cast<uint16_t>(psp_ + psp::kParas); }
  uint16_t environment_segment() const { return environment_; }
  // SS:SP at the start: SS is the data segment, SP the top of the image (or of its first 64 KiB).
  FarPtr initial_stack() const { return stack_; }
  // The program block in paragraphs, PSP included (it shrinks when the program stays resident).
  uint16_t block_paras() const { return block_paras_; }
  // The command tail as it stands in the PSP: the bytes after the length at 80h, without the CR.
  std::string command_tail() const;

  // Host code at a far address inside the program block; it lives as long as that memory does. The
  // handlers of a program that stays resident belong here rather than on the machine directly: its host
  // object is released when its memory is freed, but only once none of these handlers is running.
  void add_callback(FarPtr at, std::string name, Handler fn);

 private:
  friend class Dos;
  Process(Dos& dos, ProgramInfo program, uint16_t psp, uint16_t parent_psp, uint16_t environment,
          uint16_t block_paras, FarPtr stack);

  Dos* dos_;
  ProgramInfo program_;
  uint16_t psp_;
  uint16_t parent_psp_;
  uint16_t environment_;
  uint16_t block_paras_;
  FarPtr stack_;
  int running_handlers_{0};
  bool release_pending_{false};
};

class Dos {
 public:
  Dos(Machine& m, DosDrive& drive, const ProgramRegistry& programs);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  Machine& machine() { return m_; }
  DosFiles& files() { return files_; }
  DosMemory& memory() { return memory_; }

  // Runs a program from the shell, as typing "NAME arguments" at the prompt would: the command tail is
  // the arguments after one blank. Returns the exit code (0-255), or the negated DOS error when EXEC
  // failed (-2: no such program, -8: not enough memory).
  int exec(std::string_view name, std::string_view arguments = {});

  // Starts the shell at boot: the EXEC of the first process. The program `name` runs in the block that
  // boot keeps for the shell at the bottom of the arena, with its PSP as its own parent and the master
  // environment as its environment; it is the parent of every program it starts. Returns its exit code
  // when it ends (the session is then over), or the negated DOS error when it could not start (-2 no
  // such program, -8 its image does not fit the shell's block, -1 a shell or program is running).
  int run_shell(std::string_view name, std::string_view tail = {});
  bool shell_running() const { return shell_ != nullptr; }
  // The shell says when its prompt waits for a command line: the PSP of the shell that waits there, 0
  // while none does (it reads an answer, or a program runs). A front end that types commands at the
  // prompt types them there and into nothing else.
  void set_prompt_waiting(uint16_t shell_psp) { prompt_psp_ = shell_psp; }
  uint16_t prompt_waiting() const { return prompt_psp_; }

  // What the end of an EXEC reports to the observer: the program, the PSP it ended under, its exit code
  // and how it ended. The observer is called once the parent is current again, on the parent's side of
  // the EXEC call; it may stop the run by throwing.
  struct ExecEnd {
    std::string program;
    uint16_t parent_psp{0};
    uint8_t exit_code{0};
    ExitType type{ExitType::Normal};
  };
  void set_exec_observer(std::function<void(const ExecEnd&)> observer) {
    exec_observer_ = std::move(observer);
  }

  // The shell's PSP: the first process, owner of the master environment.
  uint16_t root_psp() const { return root_psp_; }
  // The current PSP as RAM holds it, read without a safe point (for hosts deciding inside a poll).
  uint16_t current_psp_now() const;
  uint16_t current_psp();
  FarPtr dta();
  uint8_t indos();
  FarPtr indos_address() const { return {dosdata::kSegment, dosdata::kInDos}; }
  FarPtr list_of_lists() const { return {dosdata::kSegment, dosdata::kListOfLists}; }
  // 4Dh's answer: the last exit code and how the program ended.
  uint8_t last_exit_code() const { return exit_code_; }
  ExitType last_exit_type() const { return exit_type_; }
  // Programs that stayed resident and whose memory is still allocated.
  bool is_resident(uint16_t psp) const;

 private:
  struct Resident {
    std::unique_ptr<HostProgram> program;
    std::unique_ptr<Process> process;
  };
  // Unwinds a process to its EXEC boundary. Not an std::exception, so that a program's own catch-all
  // for errors cannot swallow its end.
  struct Termination {
    uint8_t code{0};
    ExitType type{ExitType::Normal};
    uint16_t keep_paras{0};
  };
  friend class Process;

  static void fail(Regs& r, KernelError e);
  static void fail(Regs& r, MemoryError e);
  void boot();
  void set_current_psp(uint16_t psp);
  void set_dta(FarPtr dta);
  void set_indos(uint8_t v);
  void build_psp(uint16_t psp, uint16_t parent, uint16_t block_paras, uint16_t environment,
                 std::string_view tail);

  // INT 21h and the other DOS vectors.
  Return int21(Regs& r);
  using Int21Handler = void (*)(Dos&, Regs&);
  struct Int21Entry {
    Int21Handler kernel{nullptr};
    DosFiles::Function files{nullptr};
  };
  static const std::array<Int21Entry, 256>& int21_functions();
  void fn_break_and_boot(Regs& r);  // 33h
  [[noreturn]] void terminate(uint8_t code, ExitType type, uint16_t keep_paras = 0);

  // Memory functions 48h-4Ah and the release of resident programs whose memory is gone.
  void fn_allocate(Regs& r);
  void fn_free(Regs& r);
  void fn_resize(Regs& r);
  void release_resident(uint16_t psp);
  void destroy_resident(uint16_t psp);

  // EXEC and the end of a process.
  void fn_exec(Regs& r);
  std::optional<std::vector<uint8_t>> environment_strings(uint16_t segment);
  void end_process(Process& proc, const Termination& end, std::unique_ptr<HostProgram> program,
                   std::unique_ptr<Process> owned);
  // Runs a process's entry with it current; returns how it ended. Restores the caller's PSP, DTA and
  // InDOS also when the run ends by a machine fault or stop.
  Termination run_process(Process& proc, HostProgram& program, Regs& r);

  // Time of day.
  void fn_get_date(Regs& r);
  void fn_get_time(Regs& r);
  uint32_t time_hundredths();
  void check_midnight();

  // Character functions 01h-0Ch and the CON device.
  void char_function(Regs& r);
  uint16_t wait_key();
  bool key_waiting();
  uint8_t read_char();
  std::string read_line(size_t max_chars);
  size_t con_read(std::span<uint8_t> out);
  void con_write(std::string_view text);
  void flush_keyboard();

  Machine& m_;
  const ProgramRegistry& programs_;
  DosMemory memory_;
  DosFiles files_;
  std::vector<FarPtr> rom_handlers_;
  uint16_t root_psp_{0};
  std::unique_ptr<Process> shell_;
  uint16_t prompt_psp_{0};
  std::function<void(const ExecEnd&)> exec_observer_;
  std::vector<Process*> running_;
  std::vector<Resident> residents_;
  uint8_t exit_code_{0};
  ExitType exit_type_{ExitType::Normal};
  bool ctrl_break_{false};
  std::optional<uint8_t> pending_scan_;  // the second half of an extended key read by 01h/07h/08h
  std::optional<uint32_t> last_time_;    // the time 2Ch reported last, for clock polls
  uint64_t last_time_ns_{0};             // when it was reported
  // Today's date; it moves on at each midnight the BIOS reports.
  uint16_t year_{1993};
  uint8_t month_{1};
  uint8_t day_{1};
};

}  // namespace qim::pc
