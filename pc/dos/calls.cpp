/*
 * Wraps INT 21h functions as typed calls: each packs its arguments into a register set, issues the
 * interrupt through one helper and unpacks the registers that come back. Where a function reports
 * failure by the carry flag, AX is turned into a DosError; functions whose status is not of
 * interest return plain values or nothing. Strings, buffers and parameter blocks stay in the
 * emulated machine's memory and are passed as far pointers. Searches depend on state between
 * calls: set the DTA, find the first entry, read it there, then find the next.
 */
#include "pc/dos/calls.h"

#include "pc/dos/files.h"

namespace qim::pc {

namespace {

constexpr uint8_t kDosInterrupt = 0x21;

// Returns the registers as the interrupt left them; results and the carry flag must be read from
// this copy, not from what the caller passed in.
Regs call(Machine& m, Regs r) {
  m.int86(kDosInterrupt, r);
  return r;
}

// Builds AX from the function number and a subfunction or argument in AL: function(0x56, 0x01)
// gives 5601h. AL is 0 when left out.
uint16_t function(uint8_t ah, uint8_t al = 0) {
  return static_cast<uint16_t>((ah << 8) | al);
}

// AX is an error code only when carry is set; after a success it may hold anything, so carry is
// tested first.
DosError error_of(const Regs& r) {
  return r.carry() ? static_cast<DosError>(r.ax) : DosError::None;
}

// Pairs a value with its status. Callers work out the value before carry is tested, so on failure
// it may be made from an error code; it is then thrown away and a default value returned.
template <class T>
DosResult<T> result(const Regs& r, T value) {
  if (r.carry()) return {{}, static_cast<DosError>(r.ax)};
  return {std::move(value), DosError::None};
}

// A function that takes a name at DS:DX and gives nothing but its status.
DosError name_call(Machine& m, uint16_t ax, FarPtr name) {
  return error_of(call(m, {.ax = ax, .dx = name.off, .ds = name.seg}));
}

}  // namespace

// ---- the console -------------------------------------------------------------------------------------

void buffered_input(Machine& m, FarPtr buffer) {
  call(m, {.ax = function(0x0A), .dx = buffer.off, .ds = buffer.seg});
}

// ---- drive and directories ---------------------------------------------------------------------------

uint8_t current_drive(Machine& m) {
  return call(m, {.ax = function(0x19)}).al();
}

DosResult<DosFreeSpace> disk_free_space(Machine& m, uint8_t drive) {
  // The drive lands in DL with DH 0. Here 0 means the current drive, so a number from
  // current_drive needs 1 added: C is 2 there and 3 here.
  const Regs r = call(m, {.ax = function(0x36), .dx = drive});
  // Function 36h signals a bad drive by AX = FFFFh rather than by carry, so the usual helpers do
  // not fit.
  if (r.ax == 0xFFFF) return {{}, DosError::InvalidDrive};
  return {DosFreeSpace{.sectors_per_cluster = r.ax,
                       .free_clusters = r.bx,
                       .bytes_per_sector = r.cx,
                       .total_clusters = r.dx},
          DosError::None};
}

DosError make_directory(Machine& m, FarPtr name) {
  return name_call(m, function(0x39), name);
}

DosError remove_directory(Machine& m, FarPtr name) {
  return name_call(m, function(0x3A), name);
}

DosError change_directory(Machine& m, FarPtr name) {
  return name_call(m, function(0x3B), name);
}

// Uses DS:SI for the buffer, not DS:DX, and numbers drives as disk_free_space does. DOS writes the
// path without drive letter or leading backslash, up to 64 bytes with its ending zero.
DosError current_directory(Machine& m, FarPtr buffer, uint8_t drive) {
  return error_of(call(m, {.ax = function(0x47), .dx = drive, .si = buffer.off, .ds = buffer.seg}));
}

DosError truename(Machine& m, FarPtr name, FarPtr out) {
  return error_of(
      call(m, {.ax = function(0x60), .si = name.off, .di = out.off, .ds = name.seg, .es = out.seg}));
}

// ---- files -------------------------------------------------------------------------------------------

DosResult<uint16_t> create_file(Machine& m, FarPtr name, uint16_t attributes) {
  const Regs r = call(m, {.ax = function(0x3C), .cx = attributes, .dx = name.off, .ds = name.seg});
  return result(r, r.ax);
}

DosResult<uint16_t> create_new_file(Machine& m, FarPtr name, uint16_t attributes) {
  const Regs r = call(m, {.ax = function(0x5B), .cx = attributes, .dx = name.off, .ds = name.seg});
  return result(r, r.ax);
}

// DOS appends the name it makes up to the path at `directory`, so that memory must be writable
// with 13 bytes to spare after the path.
DosResult<uint16_t> create_temporary_file(Machine& m, FarPtr directory, uint16_t attributes) {
  const Regs r = call(m, {.ax = function(0x5A), .cx = attributes, .dx = directory.off, .ds = directory.seg});
  return result(r, r.ax);
}

DosResult<uint16_t> open_file(Machine& m, FarPtr name, OpenAccess access) {
  const Regs r =
      call(m, {.ax = function(0x3D, static_cast<uint8_t>(access)), .dx = name.off, .ds = name.seg});
  return result(r, r.ax);
}

DosError close_file(Machine& m, uint16_t handle) {
  return error_of(call(m, {.ax = function(0x3E), .bx = handle}));
}

// Yields the bytes actually read, which may be fewer than `count` without being an error; 0 means
// end of file.
DosResult<uint16_t> read_file(Machine& m, uint16_t handle, FarPtr buffer, uint16_t count) {
  const Regs r =
      call(m, {.ax = function(0x3F), .bx = handle, .cx = count, .dx = buffer.off, .ds = buffer.seg});
  return result(r, r.ax);
}

// A full disk shows as success with fewer bytes than `count`, so callers must compare the two. A
// count of 0 sets the file's length to the current position.
DosResult<uint16_t> write_file(Machine& m, uint16_t handle, FarPtr buffer, uint16_t count) {
  const Regs r =
      call(m, {.ax = function(0x40), .bx = handle, .cx = count, .dx = buffer.off, .ds = buffer.seg});
  return result(r, r.ax);
}

// The distance travels in CX:DX and the new position returns in DX:AX. 00012345h goes out as CX =
// 0001h, DX = 2345h; a backward move is passed in two's complement, so -1 is FFFFh in both.
DosResult<uint32_t> seek_file(Machine& m, uint16_t handle, SeekFrom from, uint32_t distance) {
  const Regs r = call(m, {.ax = function(0x42, static_cast<uint8_t>(from)),
                          .bx = handle,
                          .cx = static_cast<uint16_t>(distance >> 16),
                          .dx = static_cast<uint16_t>(distance)});
  return result(r, (uint32_t{r.dx} << 16) | r.ax);
}

DosError delete_file(Machine& m, FarPtr name) {
  return name_call(m, function(0x41), name);
}

DosError rename_file(Machine& m, FarPtr from, FarPtr to) {
  return error_of(
      call(m, {.ax = function(0x56), .dx = from.off, .di = to.off, .ds = from.seg, .es = to.seg}));
}

// Differs from rename_file only in AL = 1.
DosError replace_file(Machine& m, FarPtr from, FarPtr to) {
  return error_of(
      call(m, {.ax = function(0x56, 0x01), .dx = from.off, .di = to.off, .ds = from.seg, .es = to.seg}));
}

DosResult<uint8_t> file_attributes(Machine& m, FarPtr name) {
  const Regs r = call(m, {.ax = function(0x43, 0x00), .dx = name.off, .ds = name.seg});
  return result(r, r.cl());
}

DosResult<FileTime> file_time(Machine& m, uint16_t handle) {
  const Regs r = call(m, {.ax = function(0x57, 0x00), .bx = handle});
  return result(r, FileTime{.time = r.cx, .date = r.dx});
}

DosError set_file_time(Machine& m, uint16_t handle, FileTime stamp) {
  return error_of(call(m, {.ax = function(0x57, 0x01), .bx = handle, .cx = stamp.time, .dx = stamp.date}));
}

// The details arrive in the caller's buffer rather than in registers, so it must have room for the
// whole structure.
DosResult<FileInformation> file_information(Machine& m, uint16_t handle, FarPtr buffer) {
  const Regs r = call(m, {.ax = function(0x71, 0xA6), .bx = handle, .dx = buffer.off, .ds = buffer.seg});
  auto dword = [&](uint16_t field) {
    // The offset is cut to 16 bits, so a field past FFFFh wraps to the start of the same segment
    // as real-mode addressing does.
    return m.read32(buffer.seg, static_cast<uint16_t>(buffer.off + field));
  };
  FileInformation info;
  // The buffer is read only after a success; on failure its contents mean nothing.
  if (!r.carry()) {
    info.attributes = static_cast<uint8_t>(dword(file_info::kAttributes));
    info.size_bytes = dword(file_info::kSizeLow);
    info.links = dword(file_info::kLinks);
    // The 64-bit index is stored as two halves: high 1 and low 2 join to 0000000100000002h.
    info.identity = {.volume_serial = dword(file_info::kVolumeSerial),
                     .index = (uint64_t{dword(file_info::kIndexHigh)} << 32) | dword(file_info::kIndexLow)};
  }
  return result(r, info);
}

DosResult<uint16_t> device_information(Machine& m, uint16_t handle) {
  const Regs r = call(m, {.ax = function(0x44, 0x00), .bx = handle});
  return result(r, r.dx);
}

// ---- the clock ---------------------------------------------------------------------------------------

TimeOfDay time_of_day(Machine& m) {
  const Regs r = call(m, {.ax = function(0x2C)});
  return {.hour = r.ch(), .minute = r.cl(), .second = r.dh(), .hundredths = r.dl()};
}

// ---- searches ----------------------------------------------------------------------------------------

void set_dta(Machine& m, FarPtr dta) {
  call(m, {.ax = function(0x1A), .dx = dta.off, .ds = dta.seg});
}

FarPtr get_dta(Machine& m) {
  return call(m, {.ax = function(0x2F)}).es_bx();
}

// The result goes to the current DTA, along with the state that find_next continues from, so call
// set_dta first and leave that memory untouched between the calls.
DosError find_first(Machine& m, FarPtr pattern, uint16_t attributes) {
  return error_of(call(m, {.ax = function(0x4E), .cx = attributes, .dx = pattern.off, .ds = pattern.seg}));
}

DosError find_next(Machine& m) {
  return error_of(call(m, {.ax = function(0x4F)}));
}

// Makes no DOS call and checks nothing: it copies the entry out of the DTA, so call it only after
// a successful search, with the address that was given to set_dta.
DosDirEntry found_entry(Machine& m, FarPtr dta) {
  auto at = [&](uint16_t field) { return static_cast<uint16_t>(dta.off + field); };
  DosDirEntry e;
  e.attributes = m.read8(dta.seg, at(dta::kAttribute));
  e.time = m.read16(dta.seg, at(dta::kTime));
  e.date = m.read16(dta.seg, at(dta::kDate));
  e.size_bytes = m.read32(dta.seg, at(dta::kSize));
  e.name = m.read_asciiz(dta.seg, at(dta::kName), dta::kNameBytes);
  return e;
}

// ---- processes ---------------------------------------------------------------------------------------

DosError exec_program(Machine& m, FarPtr program, FarPtr parameters) {
  return error_of(call(m, {.ax = function(0x4B, 0x00),
                           .bx = parameters.off,
                           .dx = program.off,
                           .ds = program.seg,
                           .es = parameters.seg}));
}

ChildExit child_exit(Machine& m) {
  const Regs r = call(m, {.ax = function(0x4D)});
  return {.code = r.al(), .type = static_cast<ExitType>(r.ah())};
}

void end_program(Machine& m, uint8_t code) {
  call(m, {.ax = function(0x4C, code)});
}

// `paras` counts 16-byte paragraphs from the PSP: keeping 4096 bytes takes 256.
void keep_resident(Machine& m, uint8_t code, uint16_t paras) {
  call(m, {.ax = function(0x31, code), .dx = paras});
}

uint16_t get_psp(Machine& m) {
  return call(m, {.ax = function(0x51)}).bx;
}

void set_psp(Machine& m, uint16_t psp) {
  call(m, {.ax = function(0x50), .bx = psp});
}

// ---- memory ------------------------------------------------------------------------------------------

DosResult<uint16_t> allocate_memory(Machine& m, uint16_t paras) {
  const Regs r = call(m, {.ax = function(0x48), .bx = paras});
  return result(r, r.ax);
}

// Asks for FFFFh paragraphs, 16 bytes short of 1 MB, which is meant to fail: DOS then puts the
// largest available size in BX. Carry is therefore not looked at.
uint16_t largest_free_block(Machine& m) {
  return call(m, {.ax = function(0x48), .bx = 0xFFFF}).bx;
}

DosError free_memory(Machine& m, uint16_t segment) {
  return error_of(call(m, {.ax = function(0x49), .es = segment}));
}

DosError resize_memory(Machine& m, uint16_t segment, uint16_t paras) {
  return error_of(call(m, {.ax = function(0x4A), .bx = paras, .es = segment}));
}

FarPtr list_of_lists(Machine& m) {
  return call(m, {.ax = function(0x52)}).es_bx();
}

// DOS keeps the segment of the first memory control block in the word just below the list of
// lists, hence the offset minus 2.
uint16_t first_mcb(Machine& m) {
  const FarPtr lol = list_of_lists(m);
  return m.read16(lol.seg, static_cast<uint16_t>(lol.off - 2));
}

// ---- interrupt vectors and InDOS ---------------------------------------------------------------------

FarPtr get_interrupt_vector(Machine& m, uint8_t n) {
  return call(m, {.ax = function(0x35, n)}).es_bx();
}

// DOS takes the new handler in DS:DX, whereas get_interrupt_vector receives the old one in ES:BX.
// Fetch the old one first if it is to be chained to or restored.
void set_interrupt_vector(Machine& m, uint8_t n, FarPtr handler) {
  call(m, {.ax = function(0x25, n), .dx = handler.off, .ds = handler.seg});
}

FarPtr indos_address(Machine& m) {
  return call(m, {.ax = function(0x34)}).es_bx();
}

}  // namespace qim::pc
