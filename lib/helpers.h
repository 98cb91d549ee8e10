// The library's low-level DOS helper routines: file access through DOS handles with far buffers, block
// moves and fills anywhere in memory, byte access by segment, a 32-bit minimum, a wait on the BIOS clock
// and byte writes to video memory.
//
// They are DOS code on the virtual PC: files only through INT 21h, memory only through the machine's
// accessors (so a move that touches A000h goes through the VGA's map mask and read map select), ports
// only through OUT. Arguments come by reference, as a DOS caller hands over the address of its variable,
// and are never written except FOPEN's handle. Whole numbers are 16-bit signed;
// a count that the routine "takes without sign" is a signed variable read as 0..65535 (FGET 38400 is
// passed as int16_t(38400)). Segments, offsets and the 0..65535 counts of the block moves are unsigned.
//
// Two small buffers live in the program's data area in RAM, at places the caller chooses: the converted
// file name (65 bytes: up to 64 characters and a zero) and FEOF's one-byte buffer. They make the routines
// non-reentrant, as they are on DOS.
//
//   FOPEN        3Dh access 2 (read and write); handle, or -1
//   FCREATE      3Ch attribute 20h, then 3Eh at once
//   FCLOSE       3Eh, except handles 0-4 (compared without sign); errors ignored
//   FGET         3Fh; count 0 gives 27; status by the library version (see FgetVersion)
//   FPUT         40h; count 0 gives 27 without a DOS call, so a file is never cut by it
//   FLOF         42h methods 1, 2, 0: the length, position unchanged; -1 on any failure
//   FEOF         3Fh of one byte; none: -1; else 42h method 1 by -1 and 0
//   FSAVEARRAY   3Ch attribute 20h, 40h in 32768-byte pieces and the remainder, 3Eh
//   FARMOVE      byte by byte upward; an overlapping higher destination smears, as REP MOVSB does
//   MEMMOVE      as FARMOVE for direction 0; otherwise downward from the last bytes named
//   FARFILL      a word count times upward
//   FARPEEK/FARPOKE  the byte at segment:(position - 1)
//   LONGMIN      signed 32-bit minimum, a on ties
//   TICKWAIT     n changes of the low byte of the BIOS tick count (0040:006Ch)
//   MAPMASK      2 to 3C4h, the mask to 3C5h
//   VIDFILL/VIDPOKE  bytes at A000:offset
//
// Memory routines check nothing and wrap within the segment (offset FFFFh + 1 is offset 0).
#pragma once

#include <cstdint>
#include <string>

#include "pc/hw/machine.h"

namespace qim::lib {

inline constexpr uint16_t kNameBufferBytes = 65;
inline constexpr int16_t kStatusCountZero = 27;  // FGET or FPUT asked for 0 bytes
inline constexpr int16_t kStatusShortRead = 23;  // the viewer's FGET read fewer bytes than asked

// The two versions of FGET's status: QIMVIEW's library gives the count when all bytes were read and 23
// when fewer were; the other programs' library gives the number of bytes read. Both give the DOS error
// code when the read fails.
enum class FgetVersion { Viewer, Other };

class Helpers {
 public:
  Helpers(pc::Machine& m, pc::FarPtr name_buffer, pc::FarPtr feof_buffer,
          FgetVersion version = FgetVersion::Other);

  // ---- files ---------------------------------------------------------------------------------------
  void FOPEN(const std::string& name, int16_t& handle);
  // The suite's read-only open (3Dh access 0) for files a program only reads, so that read-only files
  // open too: the same 64-character name check and converted name buffer as FOPEN; handle, or -1.
  int16_t open_for_reading(const std::string& name);
  void FCREATE(const std::string& name);
  void FCLOSE(const int16_t& handle);
  int16_t FGET(const int16_t& handle, const uint16_t& seg, const uint16_t& off, const int16_t& count);
  int16_t FPUT(const int16_t& handle, const uint16_t& seg, const uint16_t& off, const int16_t& count);
  int32_t FLOF(const int16_t& handle);
  int16_t FEOF(const int16_t& handle);
  // Element-size codes: 0 and above the size in bytes; -1 two bytes, -2 and -3 four, -4 eight; any other
  // negative code 0. The count is taken without sign, and size x count is a 32-bit product.
  void FSAVEARRAY(const std::string& name, const uint16_t& seg, const uint16_t& off, const int16_t& size_code,
                  const int16_t& count);

  // ---- memory --------------------------------------------------------------------------------------
  void FARMOVE(const uint16_t& src_seg, const uint16_t& src_off, const uint16_t& dst_seg,
               const uint16_t& dst_off, const uint16_t& count);
  void MEMMOVE(const uint16_t& src_seg, const uint16_t& src_off, const uint16_t& dst_seg,
               const uint16_t& dst_off, const uint16_t& count, const int16_t& direction);
  void FARFILL(const uint16_t& seg, const uint16_t& off, const int16_t& value, const int16_t& count);
  int16_t FARPEEK(const uint16_t& seg, const int16_t& position);
  void FARPOKE(const uint16_t& seg, const int16_t& position, const int16_t& value);
  int32_t LONGMIN(const int32_t& a, const int32_t& b);

  // ---- clock and display ---------------------------------------------------------------------------
  void TICKWAIT(const int16_t& n);
  void MAPMASK(const int16_t& mask);
  void VIDFILL(const uint16_t& off, const int16_t& count, const int16_t& value);
  void VIDPOKE(const uint16_t& off, const int16_t& value);

  FgetVersion version() const { return version_; }
  pc::FarPtr name_buffer() const { return name_buffer_; }

 private:
  bool convert_name(const std::string& name);
  bool write_piece(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count);

  pc::Machine& m_;
  pc::FarPtr name_buffer_;
  pc::FarPtr feof_buffer_;
  FgetVersion version_{FgetVersion::Other};
};

}  // namespace qim::lib
