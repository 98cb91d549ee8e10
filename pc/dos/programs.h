// The built-in programs that EXEC can start.
//
// The programs of this machine are host code. Each is registered under its 8.3 base name with the size
// of the memory image it keeps (code, data and stack, in paragraphs, not counting the PSP) and a factory
// for its host object. EXEC allocates exactly the image size above the PSP, like an EXE whose maximum
// allocation equals its minimum, so that the rest of memory stays free for the program's own DOS
// allocations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qim::pc {

class Process;

class HostProgram {
 public:
  virtual ~HostProgram() = default;
  // The program's entry. Returning ends the program with exit code 0, as falling off the end of a
  // program's main module does.
  virtual void main(Process& process) = 0;
};

struct ProgramInfo {
  std::string name;         // base name in capitals, "QIMVIEW"
  uint16_t image_paras{0};  // memory kept above the PSP
  std::function<std::unique_ptr<HostProgram>()> factory;

  // The name DOS records in the environment after the strings: "C:\QIMVIEW.EXE".
  std::string full_name() const { return "C:\\" + name + ".EXE"; }
};

class ProgramRegistry {
 public:
  // `name` is a base name of 1 to 8 characters; it is kept in capitals.
  void add(std::string_view name, uint16_t image_paras,
           std::function<std::unique_ptr<HostProgram>()> factory);

  // The program that a name given to EXEC means: matched without regard to case, with or without a
  // drive, a path and the extension .EXE or .COM ("c:\qimview.exe", "QIMVIEW", "bin/qimview.com").
  const ProgramInfo* find(std::string_view exec_name) const;

  // The base name in capitals that `exec_name` stands for, or nothing when it cannot name a program
  // (empty, or another extension).
  static std::optional<std::string> base_name(std::string_view exec_name);

  // Every program, in the order of registration: for messages that list what there is.
  const std::vector<ProgramInfo>& all() const { return programs_; }

 private:
  std::vector<ProgramInfo> programs_;
};

}  // namespace qim::pc
