// The image library's two public routines as a program carries them: QIMLOAD puts a QIM file on the
// mode-12h screen with one of five palette transitions, QIMSAVE writes the screen to a QIM file.
//
// Both run on the virtual PC exactly as on DOS: files through the helper routines (INT 21h), buffers as
// DOS memory blocks (INT 21h 48h, zero-filled, released with 49h before returning), the DAC through the
// video BIOS (INT 10h 1012h and 1017h), planes through the VGA's ports and the A000h page. Neither
// routine reports anything to its caller; a file that cannot be read or written leaves less behind.
//
// QIMLOAD, per call:
//   PlaneBuffer   19201 words   one plane in video-memory order, and a spare word
//   FilePalette      25 words   the file's palette (first the DAC's, during a fade-out)
//   ReadBuffer     8192 words   one 16384-byte chunk of the file
//   BlankPalette     25 words   DAC register 0 in all 16 entries; the current step during a fade
//   FadeLevel, FadeStep   48 singles each (IEEE, little-endian), the working values of a fade
// The file is read in 16384-byte chunks; each plane record is assembled in PlaneBuffer (literals stored,
// runs and the rest of the plane by FARFILL) and, at its end marker, goes to video memory under map mask
// 2^plane in one 38400-byte forward block move. A plane whose record is cut short is never written.
//
//   PaletteFlag   before the planes            after the planes
//   0             nothing                      file palette at once
//   1             blank to DAC register 0      file palette at once
//   2             blank to DAC register 0      fade in: 63 steps, then the file palette
//   3             fade out: 64 steps           file palette at once
//   4             fade out: 64 steps           fade in
//   other         as 0
// Step k of a fade from s to t writes floor(s + k (t - s) / 64) for each of the 48 components.
//
// Where this library chooses the safe behaviour, on purpose:
//  - the file is opened for reading only (3Dh access 0, through the same 64-character name check and
//    converted name buffer as FOPEN), so a read-only picture loads;
//  - a plane record that gives more than 19200 words has the words past the end of the plane dropped;
//    decoding goes on to its end marker, so the planes after it stay aligned;
//  - FilePalette is cleared after a fade-out has used it for the DAC's colours, before the file's
//    palette is read into it: palette bytes that the file does not have are 0 in every mode, so a
//    missing picture always ends black;
//  - the saver writes a plane word equal to a marker value (9999, 16008, 16009) with bit 1 flipped
//    (qim::codec::encode_plane), so one pixel changes instead of the rest of the picture being misread;
//  - the saver never cuts the file it replaces before the new picture is complete: it writes to a
//    temporary file in the same directory and puts it in place only after all five writes were whole
//    (see QIMSAVE below).
// When DOS cannot give a buffer, the routine releases what it got and returns: the loader before it
// touches the screen or the palette, the saver (which asks for all three before it makes a file)
// before it touches any file.
//
// QIMSAVE, per call:
//   PaletteBuffer    25 words   DAC registers 0 to 15
//   PlaneBuffer   19200 words   one plane, as the FARMOVE from A000:0000 gives it
//   CodeBuffer    19202 words   one plane record; after the last write, the rename's two names
// A name + ".qim" of more than 64 characters is not saved (the helper routines' limit). The temporary
// file is name + ".$00" (or the first of ".$01" .. ".$99" that does not exist), made with 5Bh (create
// new, archive): as long as the target's name, so a 64-character name works; in the same directory;
// never a file that exists. Then: DAC registers 0 to 15 (1017h) into PaletteBuffer, one FPUT of 48
// bytes; for planes 0 to 3: Read Map Select (3CEh index 4) = p, FARMOVE of 38400 bytes from A000:0000
// into PlaneBuffer, the one-pass encoding into CodeBuffer, one FPUT; FCLOSE. Read Map Select is left at
// plane 3. A write that gives fewer bytes than asked (a full disk) or fails ends the writing.
// After five whole writes: 41h deletes name + ".qim" (a file that is not there is no error), 56h
// renames the temporary file to it. When the delete fails (a read-only file) or any write was short,
// 41h deletes the temporary file and the old picture stays as it was. Should the rename fail after the
// old file is gone, the temporary file is left: it is then the only copy of the picture.
#pragma once

#include <cstdint>
#include <string>

#include "lib/helpers.h"
#include "pc/dos/kernel.h"
#include "pc/hw/machine.h"

namespace qim::lib {

// How a completed plane reaches video memory. QIMVIEW's copy of the library uses MEMMOVE with the
// forward direction, the other programs' FARMOVE: the same bytes arrive in the same order.
enum class PlaneCopy : uint8_t { Farmove, Memmove };

class ImageLibrary {
 public:
  // `helpers` is the program's instance of the helper routines, and `name_buffer` the converted name
  // buffer it was given (asserted): the loader opens through Helpers::open_for_reading, which uses it.
  ImageLibrary(pc::Process& process, Helpers& helpers, pc::FarPtr name_buffer,
               PlaneCopy plane_copy = PlaneCopy::Farmove);
  ImageLibrary(const ImageLibrary&) = delete;
  ImageLibrary& operator=(const ImageLibrary&) = delete;

  // Shows `name` + ".qim" with palette mode `PaletteFlag`. Both arguments are left unchanged.
  void QIMLOAD(const std::string& name, const int16_t& PaletteFlag);
  // Writes the screen and DAC registers 0 to 15 to `name` + ".qim", replacing the file only when the
  // whole picture was written.
  void QIMSAVE(const std::string& name);

  // Whether QIMLOAD can open `name` + ".qim" as a file: the same name rule and the same read-only open,
  // closed again; a device (NUL, CON, ...) is not a picture and counts as one that cannot be opened.
  // A program asks before it loads when a picture that cannot be read must not blank the palette.
  bool can_open(const std::string& name);

 private:
  pc::Machine& m_;
  Helpers& helpers_;
  PlaneCopy plane_copy_{PlaneCopy::Farmove};
};

}  // namespace qim::lib
