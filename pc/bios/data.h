// The BIOS data area at segment 0040h: the fields that the BIOS services of this machine keep, at the
// offsets every PC program expects them.
#pragma once

#include <cstdint>

#include "base/little_endian.h"

namespace qim::pc::bda {

inline constexpr uint16_t kSegment = 0x0040;

inline constexpr uint16_t kShiftFlags = 0x0017;   // bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt, 4-7 locks
inline constexpr uint16_t kShiftFlags2 = 0x0018;  // keys held: bit 0 left Ctrl, 1 left Alt, ...
inline constexpr uint16_t kKeyboardHead = 0x001A;    // offset (in segment 0040h) of the next key to take
inline constexpr uint16_t kKeyboardTail = 0x001C;    // offset of the next free slot
inline constexpr uint16_t kKeyboardBuffer = 0x001E;  // 16 words: low byte character, high byte scan code
inline constexpr uint16_t kKeyboardBufferEnd = 0x003E;
inline constexpr uint16_t kVideoMode = 0x0049;
inline constexpr uint16_t kVideoColumns = 0x004A;     // word
inline constexpr uint16_t kVideoPageSize = 0x004C;    // word
inline constexpr uint16_t kVideoPageStart = 0x004E;   // word
inline constexpr uint16_t kCursorPositions = 0x0050;  // 8 words, one per page: low column, high row (0-based)
inline constexpr uint16_t kCursorShape = 0x0060;      // word
inline constexpr uint16_t kActivePage = 0x0062;
inline constexpr uint16_t kCrtcBase = 0x0063;       // word, 3D4h on a colour adapter
inline constexpr uint16_t kTickCount = 0x006C;      // dword, ticks since midnight
inline constexpr uint16_t kMidnightFlag = 0x0070;   // set when the tick count wraps at midnight
inline constexpr uint16_t kKeyboardStart = 0x0080;  // word: buffer start offset (001Eh)
inline constexpr uint16_t kKeyboardEnd = 0x0082;    // word: buffer end offset (003Eh)
inline constexpr uint16_t kVideoRows = 0x0084;      // rows on screen minus one
inline constexpr uint16_t kCharHeight = 0x0085;     // word, scan lines per character
inline constexpr uint16_t kKeyboardFlags3 =
    0x0096;  // bit 1: the last code was an E0 prefix; bit 4: enhanced keyboard
inline constexpr uint8_t kEnhancedKeyboard = 0x10;  // kKeyboardFlags3 bit 4: INT 16h 10h-12h are there
inline constexpr uint16_t kKeyboardLeds = 0x0097;

// Ticks in a day: the count wraps to 0 at this value (1800B0h) and sets the midnight flag.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

// The linear address of a field.
constexpr uint32_t linear(uint16_t offset) {
  return (uint32_t{kSegment} << 4) + offset;
}

// Typed access to the fields in RAM, little-endian, without the machine's bus: the BIOS's and DOS's own
// reads of the area are no program's memory accesses (they cost nothing and are no clock polls).
class Area {
 public:
  explicit Area(uint8_t* ram) : at_(ram + linear(0)) {}

  uint8_t byte(uint16_t offset) const { return at_[offset]; }
  void set_byte(uint16_t offset, uint8_t v) { at_[offset] = v; }
  uint16_t word(uint16_t offset) const { return base::le16(at_ + offset); }
  void set_word(uint16_t offset, uint16_t v) { base::put_le16(at_ + offset, v); }
  uint32_t dword(uint16_t offset) const {
    return uint32_t{word(offset)} | uint32_t{word(static_cast<uint16_t>(offset + 2))} << 16;
  }
  void set_dword(uint16_t offset, uint32_t v) {
    set_word(offset, static_cast<uint16_t>(v));
    set_word(static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(v >> 16));
  }

  uint32_t tick_count() const { return dword(kTickCount); }
  void set_tick_count(uint32_t ticks) { set_dword(kTickCount, ticks); }
  // The low byte alone: what a wait on the clock watches.
  uint8_t tick_low_byte() const { return byte(kTickCount); }
  bool midnight_passed() const { return byte(kMidnightFlag) != 0; }
  void set_midnight_passed(bool passed) { set_byte(kMidnightFlag, passed ? 1 : 0); }

 private:
  uint8_t* at_;
};

}  // namespace qim::pc::bda
