// COMMAND's parts, shared by its files: the layout of its data, the text helpers and the class, whose
// commands live in files by family (command.cpp: the DOS calls, the line and the table of commands;
// file_commands.cpp: DIR, DEL, REN, TYPE; copy_command.cpp: COPY; directory_commands.cpp: CD, MD, RD;
// session_commands.cpp: CLS, VER, ECHO, EXIT, MEM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/dos/calls.h"
#include "pc/dos/kernel.h"

namespace qim::shell::detail {

using pc::DosDirEntry;
using pc::DosError;
using pc::DosResult;
using pc::Machine;
using pc::Process;
using pc::Regs;

// The image above the PSP: COMMAND's data, then its stack up to the top.
//   000h  path or program name (ASCIIZ, 128 bytes)     080h  EXEC parameter block
//   090h  command tail (length, text, CR)              110h  a blank FCB for both FCB pointers
//   120h  the buffered-input line (max, count, text)   1B0h  the search DTA
//   1E0h  second path (ASCIIZ, 128 bytes)              260h  output buffer (128 bytes), or 71A6h's block
//   2E0h  current directory from 47h (64 bytes)        320h-400h  stack
inline constexpr uint16_t kImageParas = 0x40;
inline constexpr uint16_t kPathA = 0x000;
inline constexpr uint16_t kExecParams = 0x080;
inline constexpr uint16_t kTail = 0x090;
inline constexpr uint16_t kFcb = 0x110;
inline constexpr uint16_t kLine = 0x120;
inline constexpr uint8_t kLineMax = 128;  // the line DOS reads: 127 characters and the CR
inline constexpr uint16_t kDta = 0x1B0;
inline constexpr uint16_t kPathB = 0x1E0;
inline constexpr uint16_t kOut = 0x260;
inline constexpr uint16_t kOutBytes = 0x80;
inline constexpr uint16_t kInfo = 0x260;
inline constexpr uint16_t kCwd = 0x2E0;
inline constexpr size_t kMaxPath = 127;
inline constexpr size_t kMaxTail = 126;

inline constexpr uint16_t kCopyBufferParas = 0x0FFF;  // 65520 bytes: the most one read can take
inline constexpr char kEndOfText = 0x1A;              // Ctrl+Z: where a copy from a device ends
inline constexpr int kMaxMemBlocks = 4096;            // MEM stops listing after as many blocks

inline constexpr std::string_view kVersion = "QIM DOS Version 5.00";

std::string upper(std::string_view s);
bool is_blank(char c);
bool is_separator(char c);
bool has_wildcard(std::string_view s);
// "1,234,567"
std::string grouped(uint64_t n);
std::string pad_left(std::string_view s, size_t width);
std::string pad_right(std::string_view s, size_t width);
// The words of an argument text, split at blanks as COMMAND splits them.
std::vector<std::string> words(std::string_view args);
// The directory part of a path with its separator ("PICS\", "C:\", "C:") and the name after it.
std::pair<std::string, std::string> split_path(std::string_view path);
// A name fitted to a REN or COPY template: '?' keeps the source's character, '*' the rest of its field.
std::string fit_template(std::string_view name, std::string_view pattern);

class Command final : public pc::HostProgram {
 public:
  void main(Process& p) override;

 private:
  // ---- DOS ---------------------------------------------------------------------------------------------
  // A place in COMMAND's data.
  pc::FarPtr at(uint16_t off) const { return {data_, off}; }

  [[noreturn]] void end(uint8_t code);

  // A name for DOS at `off`, whole: a name longer than DOS takes is not placed (false), because cut to
  // fit it would name another file. The callers answer it as DOS answers such a name, with error 3.
  bool put_name(uint16_t off, std::string_view s);

  // The DOS calls that take a name, each refusing a name that does not fit as DOS refuses it.
  DosResult<uint16_t> open(std::string_view name, pc::OpenAccess access);
  DosResult<uint16_t> create(std::string_view name);
  DosError remove(std::string_view name);
  DosError rename(std::string_view from, std::string_view to);
  DosError replace(std::string_view from, std::string_view to);
  DosResult<uint8_t> attributes(std::string_view name);
  using DirectoryCall = DosError (*)(Machine&, pc::FarPtr);
  DosError directory_call(DirectoryCall call, std::string_view name);

  void print(std::string_view s);
  void say(std::string_view line) { print(std::string(line) + "\r\n"); }
  void fail(std::string_view message);

  std::string read_line();

  std::string current_directory();

  // The full DOS form of a path, "C:\PICS\NAME.QIM", as DOS gives it (60h): what the directory listing
  // shows and what tells a copy onto itself. Nothing when DOS refuses the path.
  std::optional<std::string> canonical(std::string_view path);

  // The full DOS name of a directory ("PICS.", "..\\", "C:", ""): names built from it and a found name
  // are as short as DOS makes them, so they never outgrow what DOS takes, however the directory was
  // spelled.
  std::optional<std::string> directory_of(std::string_view directory);
  static std::string in_directory(const std::string& full_directory, std::string_view name);

  // A device's full DOS name has a slash after the drive (C:/CON), as 60h gives it.
  bool is_device(std::string_view path);

  bool is_directory(std::string_view path);

  // Two names are one file when DOS resolves them to one truename or, since a host drive lets one file
  // have two names (a hard link), when 71A6h gives the two open files one identity.
  bool same_file(std::string_view a, std::string_view b);
  std::optional<pc::FileIdentity> identity(std::string_view name);

  // A drive letter that DOS does not know (36h answers FFFFh): DOS's answer is the prompt's.
  bool known_drive(std::string_view path);
  bool drives_known(const std::vector<std::string>& paths);

  // Every entry that a pattern matches, as find first and find next report them.
  std::vector<DosDirEntry> find_all(std::string_view pattern, uint8_t attributes);

  // ---- the line ---------------------------------------------------------------------------------------
  // Carries out a line; returns whether it was a command (a blank line before the next prompt).
  bool run_line(std::string_view line);

  void run_program(std::string_view line);

  // ---- internal commands ------------------------------------------------------------------------------
  // The first word that is no switch; switches other than those in `allowed` are refused.
  std::optional<std::vector<std::string>> operands(std::string_view args, std::string_view allowed = {});

  std::string dir_pattern(std::string path);

  void dir(std::string_view args);

  static std::string date_text(uint16_t date);
  static std::string time_text(uint16_t time);

  void cd(std::string_view args);

  void md(std::string_view args);

  void rd(std::string_view args);

  // Y or N on a line of its own, as DOS asks before it empties a directory. The end of input (Ctrl+Z)
  // is a No: nothing is deleted that no one agreed to.
  bool confirm(std::string_view question);

  void del(std::string_view args);

  void ren(std::string_view args);

  // A source of a copy: the name shown while it is copied, the name DOS opens and how it is read.
  struct Source {
    std::string shown;
    std::string name;
    bool device{false};
    bool text{false};  // read up to its first Ctrl+Z
  };

  // A name of a COPY line and the /A or /B that applies to it (0: none, the copy's default).
  struct CopyName {
    std::string text;
    char mode{0};
  };
  struct CopyLine {
    std::vector<CopyName> sources;  // the first name and every one after a '+'
    std::optional<CopyName> target;
    char last_mode{0};  // the switch in force at the end, for a target left out
  };

  // The words of COPY's line as DOS reads them: '+' joins sources, blanks or not around it; /A and /B
  // apply to the name before them and to every name after them until the next one (before any name,
  // to all of them); /V and /Y change nothing here.
  std::optional<CopyLine> copy_line(std::string_view args);

  // The files one source name stands for, added to `sources`; true when it was a pattern.
  bool add_sources(const CopyName& from, char default_mode, std::vector<Source>& sources);

  // COPY source[+source...] [target], each name with its /A or /B. A join (sources with '+', or a
  // pattern onto one file) reads its sources as text and ends the target with Ctrl+Z unless /B says
  // otherwise, as DOS does; a copy of one file to one file is binary unless /A says otherwise. A join
  // whose target is its first source adds the others to it (COPY A+B A, or COPY A+B); one whose target
  // is a later source is refused, as DOS refuses it, before anything is written.
  void copy(std::string_view args);

  static std::string copied(int files) { return pad_left(std::to_string(files), 9) + " file(s) copied"; }

  struct Buffer {
    uint16_t segment{0};
    uint16_t bytes{0};
  };

  // Makes `to` of the sources in order. A file is written under a temporary name beside it and takes
  // the name only when every source has been read whole: a first source that is the target itself (a
  // join into it), or one that fails half-way, is never lost. A device takes the data as it comes.
  struct MakeHow {
    bool listed{false};    // each source's name is shown as it is read
    bool stamped{false};   // the file gets the date and time of its one source
    bool end_mark{false};  // a Ctrl+Z ends the file, as a text target's end
  };
  bool make(const std::vector<const Source*>& sources, const std::string& to, Buffer buffer, MakeHow how);

  // A new file under a name of DOS's own in the directory of `name` (5Ah): a temporary that DOS takes
  // away however the session ends, until it is renamed onto its target.
  DosResult<uint16_t> create_beside(const std::string& name, std::string& made);

  // Moves a source's bytes to `out`; from a device up to its end-of-text mark. False when the output
  // took fewer bytes than it was given.
  bool pump(uint16_t in, uint16_t out, Buffer buffer, bool until_end_of_text);

  void type(std::string_view args);

  void cls(std::string_view);

  void ver(std::string_view);

  void echo(std::string_view args);

  void exit(std::string_view) { end(0); }

  // ---- MEM --------------------------------------------------------------------------------------------
  void mem(std::string_view);

  // An owner above the first control block can be a program's PSP (8, DOS, cannot).
  static bool may_be_psp(uint16_t owner) { return owner > pc::dosdata::kFirstMcb; }

  // The program name of a PSP, from the control block of its own memory.
  std::string owner_name(uint16_t owner);

  Machine* m_{nullptr};
  uint16_t data_{0};
  bool echo_{true};
  uint8_t status_{0};
  std::string switches_;
};

}  // namespace qim::shell::detail
