// A program's DOS calls, typed: each is one INT 21h through the vector table with the registers that DOS
// documents for the function, so a resident program's INT 21h handler sees the call as on a PC and the
// time, InDOS and every handler's counts are those of the plain call. The model is the video BIOS's DAC
// block calls (pc/bios/video.h).
//
// Guest data stays in guest RAM: names are ASCIIZ texts at far pointers, buffers are far pointers or
// segments, exactly as the function takes them. Registers a function does not name are 0, so a call
// made here and the same call spelled out with `Regs{.ax = ...}` hand DOS the same register set.
//
// Results: a call that gives a value returns DosResult<T> (drive.h): the value, or the code DOS put in AX
// with the carry set. A call with nothing to give returns the DosError alone. The codes are those of
// INT 21h (DosError); a function may give codes that the enumeration has no name for.
#pragma once

#include <cstdint>
#include <utility>

#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/memory.h"
#include "pc/hw/machine.h"

namespace qim::pc {

// ---- the console -------------------------------------------------------------------------------------

// 0Ah: a line from the keyboard into the buffer at `buffer` (byte 0 the most it takes with the CR, byte
// 1 the count read, then the text and the CR).
void buffered_input(Machine& m, FarPtr buffer);

// ---- drive and directories ---------------------------------------------------------------------------

// 19h: the current drive, 0 for A:.
uint8_t current_drive(Machine& m);
// 36h for drive `drive` (0 the default, 1 A:, ...); InvalidDrive for a drive DOS does not know.
DosResult<DosFreeSpace> disk_free_space(Machine& m, uint8_t drive = 0);
// 39h, 3Ah, 3Bh.
DosError make_directory(Machine& m, FarPtr name);
DosError remove_directory(Machine& m, FarPtr name);
DosError change_directory(Machine& m, FarPtr name);
// 47h: the current directory of `drive` (0 the default) into the 64-byte buffer, without drive and
// leading backslash.
DosError current_directory(Machine& m, FarPtr buffer, uint8_t drive = 0);
// 60h: the canonical form of the name at `name` ("C:\PICS\A.QIM") into the 128-byte buffer at `out`.
DosError truename(Machine& m, FarPtr name, FarPtr out);

// ---- files -------------------------------------------------------------------------------------------

// 3Ch (create, or cut to length 0) and 5Bh (create a new file only) with the attributes in CX; 3Dh
// with the access code in AL. The handle.
DosResult<uint16_t> create_file(Machine& m, FarPtr name, uint16_t attributes);
DosResult<uint16_t> create_new_file(Machine& m, FarPtr name, uint16_t attributes);
DosResult<uint16_t> open_file(Machine& m, FarPtr name, OpenAccess access);
// 5Ah: a new file of a name of DOS's own in the directory at `directory` (a path ending in a backslash,
// or empty, with 13 bytes of room after it), which receives the whole name. The handle.
DosResult<uint16_t> create_temporary_file(Machine& m, FarPtr directory, uint16_t attributes);
// 3Eh.
DosError close_file(Machine& m, uint16_t handle);
// 3Fh and 40h: the bytes read or written.
DosResult<uint16_t> read_file(Machine& m, uint16_t handle, FarPtr buffer, uint16_t count);
DosResult<uint16_t> write_file(Machine& m, uint16_t handle, FarPtr buffer, uint16_t count);
// 42h: moves the position by `distance` (CX:DX; a position without sign from the start, a signed
// distance from the position or the end: 0xFFFFFFFF is one byte back). The new position.
enum class SeekFrom : uint8_t { Start = 0, Current = 1, End = 2 };
DosResult<uint32_t> seek_file(Machine& m, uint16_t handle, SeekFrom from, uint32_t distance);
// 41h, 56h.
DosError delete_file(Machine& m, FarPtr name);
DosError rename_file(Machine& m, FarPtr from, FarPtr to);
// 56h with AL=01h (this system's): the rename that replaces a file of the new name in one step.
DosError replace_file(Machine& m, FarPtr from, FarPtr to);
// 43h AL=00h: the attribute bits of a file or directory.
DosResult<uint8_t> file_attributes(Machine& m, FarPtr name);
// 57h: the date and time of the last change of an open file, and setting them.
struct FileTime {
  uint16_t time{0};  // DOS packed time (CX)
  uint16_t date{0};  // DOS packed date (DX)
};
DosResult<FileTime> file_time(Machine& m, uint16_t handle);
DosError set_file_time(Machine& m, uint16_t handle, FileTime stamp);
// 71A6h: what DOS knows of the open file at `handle`, through the 52-byte block at `buffer` (files.h,
// namespace file_info). Two handles are one file when their identities are equal, whatever names
// they were opened by.
struct FileIdentity {
  uint32_t volume_serial{0};
  uint64_t index{0};
  bool operator==(const FileIdentity&) const = default;
};
struct FileInformation {
  uint8_t attributes{0};
  uint32_t size_bytes{0};  // the low dword; these files are smaller
  uint32_t links{0};
  FileIdentity identity;
};
DosResult<FileInformation> file_information(Machine& m, uint16_t handle, FarPtr buffer);

// 44h AL=00h: the device information word of an open handle (DX).
inline constexpr uint16_t kDeviceInfoIsDevice = 0x0080;  // bit 7: a character device, not a file
DosResult<uint16_t> device_information(Machine& m, uint16_t handle);

// ---- the clock ---------------------------------------------------------------------------------------

// 2Ch: the time of day.
struct TimeOfDay {
  uint8_t hour{0};        // CH
  uint8_t minute{0};      // CL
  uint8_t second{0};      // DH
  uint8_t hundredths{0};  // DL
};
TimeOfDay time_of_day(Machine& m);

// ---- searches ----------------------------------------------------------------------------------------

// 1Ah, 2Fh.
void set_dta(Machine& m, FarPtr dta);
FarPtr get_dta(Machine& m);
// 4Eh with the attribute mask in CX, 4Fh: the entry found goes to the DTA (kernel.h, namespace dta).
DosError find_first(Machine& m, FarPtr pattern, uint16_t attributes);
DosError find_next(Machine& m);
// The entry that the last search step put in the DTA at `dta`, read through the dta offsets.
DosDirEntry found_entry(Machine& m, FarPtr dta);

// ---- processes ---------------------------------------------------------------------------------------

// 4Bh AL=00h: loads and runs the program named at `program` with the parameter block at `parameters`
// (environment segment, command tail, two FCBs); returns when the child has ended.
DosError exec_program(Machine& m, FarPtr program, FarPtr parameters);
// 4Dh: how the last child ended.
struct ChildExit {
  uint8_t code{0};
  ExitType type{ExitType::Normal};
};
ChildExit child_exit(Machine& m);
// 4Ch and 31h: the program ends (and keeps `paras` paragraphs of its block). Neither returns while DOS
// works; the callers say what a return means to them.
void end_program(Machine& m, uint8_t code);
void keep_resident(Machine& m, uint8_t code, uint16_t paras);
// 51h and 50h: the current PSP.
uint16_t get_psp(Machine& m);
void set_psp(Machine& m, uint16_t psp);

// ---- memory ------------------------------------------------------------------------------------------

// 48h: a block of `paras` paragraphs; its segment.
DosResult<uint16_t> allocate_memory(Machine& m, uint16_t paras);
// 48h for FFFFh paragraphs, which no arena below A000h can give: BX, the largest free block.
uint16_t largest_free_block(Machine& m);
// 49h and 4Ah on the block at `segment`.
DosError free_memory(Machine& m, uint16_t segment);
DosError resize_memory(Machine& m, uint16_t segment, uint16_t paras);

// 52h: the list of lists, and the first memory control block (the word just below it).
FarPtr list_of_lists(Machine& m);
uint16_t first_mcb(Machine& m);

// How a walk over the memory-block chain ended.
enum class McbWalk {
  Last,     // the 'Z' block was visited
  Stopped,  // the visitor asked to stop
  Broken,   // a control block at A000h or above, or one whose signature is neither 'M' nor 'Z'
};

// Visits the control blocks of the chain from `first`, each next one at segment + size + 1, until the
// 'Z' block, a broken block or a visit that returns false. The chain is read where RAM holds it at each
// step: a visitor may free or change blocks it has passed.
template <class Visit>
McbWalk walk_mcbs(Machine& m, uint16_t first, Visit&& visit) {
  uint32_t segment = first;
  for (;;) {
    if (segment >= dosdata::kArenaEnd) return McbWalk::Broken;
    const Mcb block(m, static_cast<uint16_t>(segment));
    const uint8_t signature = block.signature();
    if (signature != mcb::kMore && signature != mcb::kLast) return McbWalk::Broken;
    if (!visit(block)) return McbWalk::Stopped;
    if (signature == mcb::kLast) return McbWalk::Last;
    segment = block.next_segment();
  }
}
// The same from the first control block that 52h names.
template <class Visit>
McbWalk walk_mcbs(Machine& m, Visit&& visit) {
  return walk_mcbs(m, first_mcb(m), std::forward<Visit>(visit));
}

// ---- interrupt vectors and InDOS ---------------------------------------------------------------------

// 35h and 25h.
FarPtr get_interrupt_vector(Machine& m, uint8_t n);
void set_interrupt_vector(Machine& m, uint8_t n, FarPtr handler);
// 34h: where the InDOS byte is.
FarPtr indos_address(Machine& m);

}  // namespace qim::pc
