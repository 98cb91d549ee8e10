// The file half of DOS: handles, the system file table and the INT 21h functions for files, directories,
// searches and the disk, over drive C: (a host directory, see drive.h).
//
// The kernel (kernel.h) owns processes, memory, the PSP and the DTA; its one table of INT 21h takes this
// half's functions from DosFiles::functions() and calls each with the current PSP (whose job file table
// at offset 18h maps handles to system file table entries) and the current DTA.
//
// Functions: 0Eh 19h 36h 39h-47h (44h subfunction 00h only) 4Eh 4Fh 56h 57h 5Ah 5Bh 60h. Errors come back as
// DOS gives them: carry set and the code in AX (DosError in drive.h). Where DOS versions differ, this
// one does:
//  - 0Eh gives AL = 5 (drive letters A: to E:, the default LASTDRIVE) and keeps C: whatever DL asks.
//  - 36h for a drive other than the default or C: gives AX = FFFFh; free space is capped as DOS's is.
//  - 3Dh keeps the access code (0 read, 1 write, 2 both; others error 0Ch) and the no-inherit bit 7;
//    sharing bits are ignored.
//  - 3Fh/40h reach a file at the handle's own position (dup'ed and inherited handles share it); a write
//    of 0 bytes sets the file's end at the position; a full disk gives a short count with carry clear.
//    CON reads a line from the console device and hands it out across reads; NUL, AUX, PRN, COMn and
//    LPTn take every write and give nothing to read.
//  - 42h: method 0 takes CX:DX without sign, methods 1 and 2 with sign; a move to before byte 0 fails
//    with error 83h and leaves the position.
//  - 4Eh gives error 12h when nothing matches (3 for a missing directory). The 21 reserved bytes of the
//    DTA hold a checked reference to a host-side snapshot of the matches; find next on a DTA whose
//    search has ended, been displaced by 32 later searches or was never one gives 12h.
//  - 56h with AL=01h replaces a file of the new name in one step (DosDrive::rename); DOS's own 56h
//    refuses an existing name, and so does this one with any other AL.
//  - 57h: a time set on a handle is kept when the file is closed, also after later writes.
//  - 5Ah makes a file of a new name in the directory at DS:DX (a path ending in a backslash, with 13
//    bytes of room after it) and writes the name there; the drive removes what is still a temporary
//    when the session ends (drive.h).
//  - 60h (truename) takes the name at DS:SI and gives its canonical form at ES:DI, as the drive works
//    it out from the DOS names alone (DosDrive::canonical_name): "C:\PICS\A.QIM", "C:\" for the root,
//    ????????.QIM for *.QIM and C:/CON for a device; the directories need not exist.
//  - 71A6h (get file information by handle, of the long-name interface of later versions) is the one
//    function of that interface here: it tells whether two handles are one file, which two names on a
//    host drive can be (a hard link) although their truenames differ. The volume serial number and the
//    file index are the host's device and inode, folded to 32 and kept whole in 64 bits. Every other
//    71xxh gives AX = 7100h with the carry set, as a DOS without long names answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "pc/hw/machine.h"

namespace qim::pc {

class DosDrive;

// The 52-byte block that 71A6h fills at DS:DX.
namespace file_info {
inline constexpr uint16_t kAttributes = 0x00;    // dword, the DOS attribute bits
inline constexpr uint16_t kCreated = 0x04;       // qword, 100 ns units since 1601 (UTC); the last change
inline constexpr uint16_t kAccessed = 0x0C;      // qword
inline constexpr uint16_t kWritten = 0x14;       // qword
inline constexpr uint16_t kVolumeSerial = 0x1C;  // dword
inline constexpr uint16_t kSizeHigh = 0x20;      // dword
inline constexpr uint16_t kSizeLow = 0x24;       // dword
inline constexpr uint16_t kLinks = 0x28;         // dword, the names the file has
inline constexpr uint16_t kIndexHigh = 0x2C;     // dword
inline constexpr uint16_t kIndexLow = 0x30;      // dword
inline constexpr uint16_t kBytes = 0x34;
}  // namespace file_info

// The character device CON as the kernel provides it to file handles.
struct ConsoleDevice {
  std::function<void(uint8_t)> write;              // one character to the screen (and host)
  std::function<size_t(std::span<uint8_t>)> read;  // a cooked line from the keyboard, CR LF ended
};

class DosFiles {
 public:
  DosFiles(Machine& m, DosDrive& drive, ConsoleDevice con);
  ~DosFiles();

  // The INT 21h functions of this half, by AH, for the kernel's one table of INT 21h (kernel.cpp): each
  // gets the registers, the current PSP (whose handle table maps handles) and the current DTA.
  using Function = void (*)(DosFiles&, Regs&, uint16_t psp, FarPtr dta);
  struct Entry {
    uint8_t ah;
    Function run;
  };
  static std::span<const Entry> functions();
  // One of them, as a machine without the kernel calls it (tests, benchmarks); false when AH is none.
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
