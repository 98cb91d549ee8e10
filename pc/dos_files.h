// The file half of DOS: handles, the system file table and the INT 21h functions for files, directories,
// searches and the disk, over drive C: (a host directory, see dos_drive.h).
//
// The kernel (dos.h) owns processes, memory, the PSP and the DTA; it hands each file call to
// DosFiles::dispatch with the current PSP (whose job file table at offset 18h maps handles to system file
// table entries) and the current DTA.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "pc/machine.h"

namespace qim::pc {

class DosDrive;

// The character device CON as the kernel provides it to file handles.
struct ConsoleDevice {
  std::function<void(uint8_t)> write;                // one character to the screen (and host)
  std::function<size_t(std::span<uint8_t>)> read;    // a cooked line from the keyboard, CR LF ended
};

class DosFiles {
 public:
  DosFiles(Machine& m, DosDrive& drive, ConsoleDevice con);
  ~DosFiles();

  // INT 21h functions of this half. Returns false when AH is none of them (the kernel then handles it).
  bool dispatch(Regs& r, uint16_t psp, FarPtr dta);

  // A new process's handle table: a copy of the parent's (parent_psp != 0), or the standard devices
  // 0 CON, 1 CON, 2 CON, 3 AUX, 4 PRN for the first process.
  void init_handles(uint16_t psp, uint16_t parent_psp);
  // Closes every handle of a process that ends (also when it stays resident only its files close).
  void close_process_handles(uint16_t psp);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qim::pc
