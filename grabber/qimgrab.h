// QIMGRAB, the resident screen grabber: installed once, it sleeps in the interrupt chain until CTRL/ENTER,
// then saves whatever the VGA shows as the next free QIMn.qim of the current directory; CTRL/END pressed
// right after removes it from memory.
//
// Where its memory lies, so that tests and other programs can find it as they would on a PC. The block
// that EXEC gives it is the PSP, then 80h paragraphs of image:
//
//   PSP + 10h = data segment D (also the stack segment)
//     D:0000  OwnPsp         word      the grabber's own PSP
//     D:0002  StackTop       word      SP at the start; every pop-up starts its stack here
//     D:0004  ResidentFlag   word      0 until GORESIDENT, FFFFh after
//     D:0006  SavedPsp       word      the interrupted program's PSP while a pop-up runs, else 0
//     D:0008  SavedDta       far ptr   the interrupted program's DTA while a pop-up runs
//     D:000C  KernelSegment  word      segment of the resident state record and of the handlers
//     D:000E  exit code      byte      0
//     D:0010  GrabNumber     word      number of the last name tried (signed)
//     D:0012  buffers        3 words   segments of PaletteBuffer, PlaneBuffer, CodeBuffer
//     D:0040  IdText         45 bytes  the identification text (first word inverted in a resident copy)
//     D:0070  file name      ASCIIZ    "QIMn.qim" of the capture under way
//     D:0080  probe DTA      64 bytes  find first's answer for the file-exists test
//     D:00C0  name buffer    65 bytes  the helper routines' converted name
//     D:0110  FEOF buffer    1 byte
//     D:0120  print buffer   128 bytes a line of the banner on its way to DOS
//   D + 20h = kernel segment K (D:0200)
//     K:0000  the resident state record (below)
//     K:0100  the eleven handlers, 4 bytes apart, in the order of OldVectors
//     K:0140  the pop-up routine, the capture (PopupEntry points here)
//   D:0400 .. D:07FF  the stack; StackTop = 0800h
//
// Resident state record, at K:0000:
//   00h  OldVectors    11 far pointers: INT 08h 09h 10h 13h 14h 16h 17h 21h 25h 26h 28h
//   2Ch  InDosAddress  far pointer
//   30h  PopupEntry    far pointer
//   34h  SavedStack    SS, then SP
//   38h  scratch       flags results of the INT 25h and INT 26h wrappers
//   3Ch  BiosBusy  3Dh InPopup  3Eh DosConsole  3Fh HotkeyScan  40h HotkeyShift  41h PopupRequest
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/dos/programs.h"

namespace qim::grabber {

void register_qimgrab(pc::ProgramRegistry& programs);

inline constexpr uint16_t kImageParas = 0x80;
inline constexpr uint16_t kKernelParas = 0x20;  // K = D + 20h

namespace data {
inline constexpr uint16_t kOwnPsp = 0x0000;
inline constexpr uint16_t kStackTop = 0x0002;
inline constexpr uint16_t kResidentFlag = 0x0004;
inline constexpr uint16_t kSavedPsp = 0x0006;
inline constexpr uint16_t kSavedDta = 0x0008;
inline constexpr uint16_t kKernelSegment = 0x000C;
inline constexpr uint16_t kExitCode = 0x000E;
inline constexpr uint16_t kGrabNumber = 0x0010;
inline constexpr uint16_t kPaletteBufferSeg = 0x0012;
inline constexpr uint16_t kPlaneBufferSeg = 0x0014;
inline constexpr uint16_t kCodeBufferSeg = 0x0016;
inline constexpr uint16_t kIdText = 0x0040;
inline constexpr uint16_t kFileName = 0x0070;
inline constexpr uint16_t kProbeDta = 0x0080;
inline constexpr uint16_t kNameBuffer = 0x00C0;
inline constexpr uint16_t kFeofBuffer = 0x0110;
inline constexpr uint16_t kPrintBuffer = 0x0120;
inline constexpr uint16_t kPrintBufferBytes = 128;
inline constexpr uint16_t kStackBottom = 0x0400;
}  // namespace data

namespace record {
inline constexpr uint16_t kOldVectors = 0x00;
inline constexpr uint16_t kInDosAddress = 0x2C;
inline constexpr uint16_t kPopupEntry = 0x30;
inline constexpr uint16_t kSavedStack = 0x34;  // SS at 34h, SP at 36h
inline constexpr uint16_t kScratch25 = 0x38;
inline constexpr uint16_t kScratch26 = 0x3A;
inline constexpr uint16_t kBiosBusy = 0x3C;
inline constexpr uint16_t kInPopup = 0x3D;
inline constexpr uint16_t kDosConsole = 0x3E;
inline constexpr uint16_t kHotkeyScan = 0x3F;
inline constexpr uint16_t kHotkeyShift = 0x40;
inline constexpr uint16_t kPopupRequest = 0x41;
inline constexpr uint16_t kBytes = 0x42;
inline constexpr uint16_t kHandlers = 0x0100;  // handler i at kHandlers + 4 i
inline constexpr uint16_t kPopupRoutine = 0x0140;
}  // namespace record

// The vectors of OldVectors, in the order of its slots.
inline constexpr std::array<uint8_t, 11> kHookedVectors = {0x08, 0x09, 0x10, 0x13, 0x14, 0x16,
                                                           0x17, 0x21, 0x25, 0x26, 0x28};
// The slot of a vector in OldVectors, or -1.
constexpr int vector_slot(uint8_t n) {
  for (size_t i = 0; i < kHookedVectors.size(); ++i) {
    if (kHookedVectors[i] == n) return static_cast<int>(i);
  }
  return -1;
}

// 45 bytes, the same in every copy.
inline constexpr std::string_view kIdText = "QIMGRAB screen grabber of the QIM suite, 1.0.";
static_assert(kIdText.size() == 45);

inline constexpr uint16_t kHotkey = 0x041C;  // Enter (1Ch) with Ctrl alone (04h)
inline constexpr uint8_t kPopupRequestTicks = 18;

// Tones, as frequency in Hz and length in ticks.
struct Beep {
  int hz;
  int ticks;
};
inline constexpr Beep kSavedTone{440, 1};
inline constexpr Beep kRemovedTones[] = {{500, 1}, {600, 3}};
inline constexpr Beep kStaysTone{200, 6};
// A capture that could not be written: a falling pair, low and long enough not to be taken for the
// short 440 Hz of a good capture, nor for the 200 Hz of a removal refused.
inline constexpr Beep kFailedTones[] = {{330, 2}, {165, 4}};

// Exit code when DOS cannot give the capture buffers: no resident copy is left behind.
inline constexpr uint8_t kExitNoMemory = 8;

}  // namespace qim::grabber
