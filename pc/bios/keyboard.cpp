#include "pc/bios/keyboard.h"

#include <array>
#include <string_view>

#include "pc/bios/data.h"
#include "pc/hw/keyboard.h"
#include "pc/hw/keys.h"
#include "pc/hw/pic.h"
#include "pc/hw/pit.h"

namespace qim::pc {

namespace {

constexpr uint16_t kSeg = bda::kSegment;
constexpr uint16_t kAltKeypad = 0x0019;

// 0017h
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kScrollOn = 0x10;
constexpr uint8_t kNumOn = 0x20;
constexpr uint8_t kCapsOn = 0x40;
constexpr uint8_t kInsertOn = 0x80;
// 0018h
constexpr uint8_t kLeftCtrlHeld = 0x01;
constexpr uint8_t kLeftAltHeld = 0x02;
constexpr uint8_t kInsertHeld = 0x80;
// 0096h
constexpr uint8_t kLastE0 = 0x02;
constexpr uint8_t kRightCtrlHeld = 0x04;
constexpr uint8_t kRightAltHeld = 0x08;

constexpr uint8_t kScanLeftShift = 0x2A;
constexpr uint8_t kScanRightShift = 0x36;
constexpr uint8_t kScanCtrl = 0x1D;
constexpr uint8_t kScanAlt = 0x38;
constexpr uint8_t kScanCapsLock = 0x3A;
constexpr uint8_t kScanNumLock = 0x45;
constexpr uint8_t kScanScrollLock = 0x46;
constexpr uint8_t kScanInsert = 0x52;
constexpr uint8_t kScanDelete = 0x53;

// Bytes from the keyboard that are replies, not keys: overrun (00h, FFh), acknowledge, resend.
constexpr bool is_reply(uint8_t code) {
  return code == 0x00 || code == 0xFF || code == 0xFA || code == 0xFE;
}

// Marks a key that only the enhanced functions report.
constexpr uint8_t kEnhancedOnly = 0xF0;

// One key's words: plain, with Shift, with Ctrl, with Alt; 0 = the combination gives no key.
struct KeyWords {
  uint16_t plain;
  uint16_t shift;
  uint16_t ctrl;
  uint16_t alt;
};

// Main block, function keys and keypad, by make code. The keypad rows give the cursor word as `plain`
// and the digit word as `shift`: Num Lock swaps them, Alt with a digit key enters a character code.
constexpr std::array<KeyWords, 0x59> kMainKeys = [] {
  std::array<KeyWords, 0x59> t{};
  t[0x01] = {0x011B, 0x011B, 0x011B, 0x01F0};  // Esc
  t[0x02] = {0x0231, 0x0221, 0x0000, 0x7800};  // 1 !
  t[0x03] = {0x0332, 0x0340, 0x0300, 0x7900};  // 2 @   Ctrl: NUL
  t[0x04] = {0x0433, 0x0423, 0x0000, 0x7A00};  // 3 #
  t[0x05] = {0x0534, 0x0524, 0x0000, 0x7B00};  // 4 $
  t[0x06] = {0x0635, 0x0625, 0x0000, 0x7C00};  // 5 %
  t[0x07] = {0x0736, 0x075E, 0x071E, 0x7D00};  // 6 ^   Ctrl: RS
  t[0x08] = {0x0837, 0x0826, 0x0000, 0x7E00};  // 7 &
  t[0x09] = {0x0938, 0x092A, 0x0000, 0x7F00};  // 8 *
  t[0x0A] = {0x0A39, 0x0A28, 0x0000, 0x8000};  // 9 (
  t[0x0B] = {0x0B30, 0x0B29, 0x0000, 0x8100};  // 0 )
  t[0x0C] = {0x0C2D, 0x0C5F, 0x0C1F, 0x8200};  // - _   Ctrl: US
  t[0x0D] = {0x0D3D, 0x0D2B, 0x0000, 0x8300};  // = +
  t[0x0E] = {0x0E08, 0x0E08, 0x0E7F, 0x0EF0};  // Backspace
  t[0x0F] = {0x0F09, 0x0F00, 0x9400, 0xA500};  // Tab
  // Letters: the character, upper case, control code, nothing: filled below.
  t[0x1A] = {0x1A5B, 0x1A7B, 0x1A1B, 0x1AF0};  // [ {
  t[0x1B] = {0x1B5D, 0x1B7D, 0x1B1D, 0x1BF0};  // ] }
  t[0x1C] = {0x1C0D, 0x1C0D, 0x1C0A, 0x1CF0};  // Enter
  t[0x27] = {0x273B, 0x273A, 0x0000, 0x27F0};  // ; :
  t[0x28] = {0x2827, 0x2822, 0x0000, 0x28F0};  // ' "
  t[0x29] = {0x2960, 0x297E, 0x0000, 0x29F0};  // ` ~
  t[0x2B] = {0x2B5C, 0x2B7C, 0x2B1C, 0x2BF0};  // \ |
  t[0x33] = {0x332C, 0x333C, 0x0000, 0x33F0};  // , <
  t[0x34] = {0x342E, 0x343E, 0x0000, 0x34F0};  // . >
  t[0x35] = {0x352F, 0x353F, 0x0000, 0x35F0};  // / ?
  t[0x37] = {0x372A, 0x372A, 0x9600, 0x37F0};  // keypad *
  t[0x39] = {0x3920, 0x3920, 0x3920, 0x3920};  // Space
  for (uint16_t i = 0; i < 10; ++i) {          // F1-F10
    t[0x3B + i] = {static_cast<uint16_t>((0x3B + i) << 8), static_cast<uint16_t>((0x54 + i) << 8),
                   static_cast<uint16_t>((0x5E + i) << 8), static_cast<uint16_t>((0x68 + i) << 8)};
  }
  t[0x47] = {0x4700, 0x4737, 0x7700, 0x0000};  // keypad 7 Home
  t[0x48] = {0x4800, 0x4838, 0x8D00, 0x0000};  // keypad 8 Up
  t[0x49] = {0x4900, 0x4939, 0x8400, 0x0000};  // keypad 9 PgUp
  t[0x4A] = {0x4A2D, 0x4A2D, 0x8E00, 0x4AF0};  // keypad -
  t[0x4B] = {0x4B00, 0x4B34, 0x7300, 0x0000};  // keypad 4 Left
  t[0x4C] = {0x4CF0, 0x4C35, 0x8F00, 0x0000};  // keypad 5
  t[0x4D] = {0x4D00, 0x4D36, 0x7400, 0x0000};  // keypad 6 Right
  t[0x4E] = {0x4E2B, 0x4E2B, 0x9000, 0x4EF0};  // keypad +
  t[0x4F] = {0x4F00, 0x4F31, 0x7500, 0x0000};  // keypad 1 End
  t[0x50] = {0x5000, 0x5032, 0x9100, 0x0000};  // keypad 2 Down
  t[0x51] = {0x5100, 0x5133, 0x7600, 0x0000};  // keypad 3 PgDn
  t[0x52] = {0x5200, 0x5230, 0x9200, 0x0000};  // keypad 0 Ins
  t[0x53] = {0x5300, 0x532E, 0x9300, 0x0000};  // keypad . Del
  t[0x57] = {0x8500, 0x8700, 0x8900, 0x8B00};  // F11
  t[0x58] = {0x8600, 0x8800, 0x8A00, 0x8C00};  // F12
  constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr uint16_t starts[] = {0x10, 0x1E, 0x2C};
  for (size_t row = 0; row < 3; ++row) {
    for (size_t i = 0; i < rows[row].size(); ++i) {
      const uint16_t scan = static_cast<uint16_t>(starts[row] + i);
      const uint16_t c = static_cast<uint16_t>(rows[row][i]);
      t[scan] = {static_cast<uint16_t>(scan << 8 | c), static_cast<uint16_t>(scan << 8 | (c - 0x20)),
                 static_cast<uint16_t>(scan << 8 | (c - 0x60)), static_cast<uint16_t>(scan << 8)};
    }
  }
  return t;
}();

// The grey keys, behind an E0 prefix. Shift and Num Lock leave them alone.
struct GreyKey {
  uint8_t scan;
  KeyWords words;
};
constexpr std::array kGreyKeys{
    GreyKey{0x1C, {0xE00D, 0xE00D, 0xE00A, 0xA600}},  // keypad Enter
    GreyKey{0x35, {0xE02F, 0xE02F, 0x9500, 0xA400}},  // keypad /
    GreyKey{0x47, {0x47E0, 0x47E0, 0x77E0, 0x9700}},  // Home
    GreyKey{0x48, {0x48E0, 0x48E0, 0x8DE0, 0x9800}},  // Up
    GreyKey{0x49, {0x49E0, 0x49E0, 0x84E0, 0x9900}},  // PgUp
    GreyKey{0x4B, {0x4BE0, 0x4BE0, 0x73E0, 0x9B00}},  // Left
    GreyKey{0x4D, {0x4DE0, 0x4DE0, 0x74E0, 0x9D00}},  // Right
    GreyKey{0x4F, {0x4FE0, 0x4FE0, 0x75E0, 0x9F00}},  // End
    GreyKey{0x50, {0x50E0, 0x50E0, 0x91E0, 0xA000}},  // Down
    GreyKey{0x51, {0x51E0, 0x51E0, 0x76E0, 0xA100}},  // PgDn
    GreyKey{0x52, {0x52E0, 0x52E0, 0x92E0, 0xA200}},  // Ins
    GreyKey{0x53, {0x53E0, 0x53E0, 0x93E0, 0xA300}},  // Del
};

constexpr bool is_letter(uint8_t scan) {
  return (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) || (scan >= 0x2C && scan <= 0x32);
}

// Keypad digit keys (without E0): the digit for Alt + keypad entry, or -1. Rows 47h-52h.
constexpr int keypad_digit(uint8_t scan) {
  constexpr std::string_view digits = "789-456+1230";
  if (scan < 0x47 || scan > 0x52) return -1;
  const char c = digits[scan - 0x47];
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

constexpr bool is_numlock_key(uint8_t scan) {
  return scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4E;
}

}  // namespace

BiosKeyboard::BiosKeyboard(Machine& m) : m_(m) {
  m_.write16(kSeg, bda::kKeyboardStart, bda::kKeyboardBuffer);
  m_.write16(kSeg, bda::kKeyboardEnd, bda::kKeyboardBufferEnd);
  m_.write16(kSeg, bda::kKeyboardHead, bda::kKeyboardBuffer);
  m_.write16(kSeg, bda::kKeyboardTail, bda::kKeyboardBuffer);
  m_.write8(kSeg, bda::kShiftFlags, 0);
  m_.write8(kSeg, bda::kShiftFlags2, 0);
  m_.write8(kSeg, kAltKeypad, 0);
  m_.write8(kSeg, bda::kKeyboardFlags3, bda::kEnhancedKeyboard);
  m_.write8(kSeg, bda::kKeyboardLeds, 0);
  int09_ = m_.add_rom_callback("BIOS keyboard interrupt", [this](Regs& r) { return on_int09(r); });
  int16_ = m_.add_rom_callback("BIOS keyboard service", [this](Regs& r) { return on_int16(r); });
  m_.set_vector(0x09, int09_);
  m_.set_vector(0x16, int16_);
}

// ---- INT 09h --------------------------------------------------------------------------------------

Return BiosKeyboard::on_int09(Regs&) {
  const uint8_t code = m_.in8(Keyboard::kDataPort);
  const uint8_t port61 = m_.in8(Pit::kPortB);
  m_.out8(Pit::kPortB, static_cast<uint8_t>(port61 | Keyboard::kAckBit));
  m_.out8(Pit::kPortB, port61);
  scan_code(code);
  m_.cli();
  m_.out8(Pic::kCommandPort, Pic::kNonSpecificEoi);
  return Return::Iret;
}

void BiosKeyboard::scan_code(uint8_t code) {
  if (is_reply(code)) return;
  const uint8_t flags3 = m_.read8(kSeg, bda::kKeyboardFlags3);
  if (code == kExtendedPrefix) {
    m_.write8(kSeg, bda::kKeyboardFlags3, flags3 | kLastE0);
    return;
  }
  const bool extended = (flags3 & kLastE0) != 0;
  m_.write8(kSeg, bda::kKeyboardFlags3, static_cast<uint8_t>(flags3 & ~kLastE0));
  const bool released = (code & kBreakBit) != 0;
  const uint8_t scan = code & 0x7F;
  switch (scan) {
    case kScanLeftShift:
    case kScanRightShift:
      // E0 2A / E0 36 are the fake shifts some keyboards wrap around grey keys: not a Shift key at all.
      if (!extended) modifier(scan, extended, released);
      return;
    case kScanCtrl:
    case kScanAlt:
      modifier(scan, extended, released);
      return;
    case kScanCapsLock:
    case kScanNumLock:
    case kScanScrollLock:
      // E0 46 is Ctrl+Break.
      if (!extended) toggle(scan, released);
      return;
    default:
      break;
  }
  if (released) {
    if (scan == kScanInsert) {
      m_.write8(kSeg, bda::kShiftFlags2, m_.read8(kSeg, bda::kShiftFlags2) & ~kInsertHeld);
    }
    return;
  }
  key_make(scan, extended);
}

void BiosKeyboard::modifier(uint8_t scan, bool extended, bool released) {
  uint8_t flags = m_.read8(kSeg, bda::kShiftFlags);
  uint8_t flags2 = m_.read8(kSeg, bda::kShiftFlags2);
  uint8_t flags3 = m_.read8(kSeg, bda::kKeyboardFlags3);
  auto set = [released](uint8_t& byte, uint8_t bit) {
    byte = static_cast<uint8_t>(released ? (byte & ~bit) : (byte | bit));
  };
  if (scan == kScanLeftShift) set(flags, kLeftShift);
  if (scan == kScanRightShift) set(flags, kRightShift);
  if (scan == kScanCtrl) {
    set(extended ? flags3 : flags2, extended ? kRightCtrlHeld : kLeftCtrlHeld);
    const bool held = (flags2 & kLeftCtrlHeld) || (flags3 & kRightCtrlHeld);
    flags = static_cast<uint8_t>(held ? (flags | kCtrl) : (flags & ~kCtrl));
  }
  if (scan == kScanAlt) {
    set(extended ? flags3 : flags2, extended ? kRightAltHeld : kLeftAltHeld);
    const bool held = (flags2 & kLeftAltHeld) || (flags3 & kRightAltHeld);
    flags = static_cast<uint8_t>(held ? (flags | kAlt) : (flags & ~kAlt));
    if (!held) {
      // Letting go of Alt ends an Alt + keypad entry: the digits typed make one character code.
      const uint8_t code = m_.read8(kSeg, kAltKeypad);
      if (code != 0) {
        m_.write8(kSeg, kAltKeypad, 0);
        put(code);
      }
    }
  }
  m_.write8(kSeg, bda::kShiftFlags, flags);
  m_.write8(kSeg, bda::kShiftFlags2, flags2);
  m_.write8(kSeg, bda::kKeyboardFlags3, flags3);
}

void BiosKeyboard::toggle(uint8_t scan, bool released) {
  // The same bit stands for the key held in 0018h and for the state it toggles in 0017h.
  const uint8_t bit = scan == kScanCapsLock ? kCapsOn : scan == kScanNumLock ? kNumOn : kScrollOn;
  const uint8_t flags2 = m_.read8(kSeg, bda::kShiftFlags2);
  if (released) {
    m_.write8(kSeg, bda::kShiftFlags2, static_cast<uint8_t>(flags2 & ~bit));
    return;
  }
  if (flags2 & bit) return;  // a repeat while held toggles nothing
  m_.write8(kSeg, bda::kShiftFlags2, static_cast<uint8_t>(flags2 | bit));
  const uint8_t flags = static_cast<uint8_t>(m_.read8(kSeg, bda::kShiftFlags) ^ bit);
  m_.write8(kSeg, bda::kShiftFlags, flags);
  m_.write8(kSeg, bda::kKeyboardLeds,
            static_cast<uint8_t>(((flags & kScrollOn) ? 1 : 0) | ((flags & kNumOn) ? 2 : 0) |
                                 ((flags & kCapsOn) ? 4 : 0)));
}

void BiosKeyboard::key_make(uint8_t scan, bool extended) {
  const uint8_t flags = m_.read8(kSeg, bda::kShiftFlags);
  const bool shift = (flags & (kLeftShift | kRightShift)) != 0;
  const bool ctrl = (flags & kCtrl) != 0;
  const bool alt = (flags & kAlt) != 0;
  if (ctrl && alt && scan == kScanDelete) return;  // no reboot in this machine

  const KeyWords* words = nullptr;
  if (extended) {
    for (const GreyKey& g : kGreyKeys) {
      if (g.scan == scan) words = &g.words;
    }
  } else if (scan < kMainKeys.size()) {
    words = &kMainKeys[scan];
  }
  if (words == nullptr) return;  // Print Screen, SysRq and keys this keyboard does not have

  uint16_t word = 0;
  if (alt) {
    if (!extended && keypad_digit(scan) >= 0) {
      const uint8_t code = m_.read8(kSeg, kAltKeypad);
      m_.write8(kSeg, kAltKeypad, static_cast<uint8_t>(code * 10 + keypad_digit(scan)));
      return;
    }
    word = words->alt;
  } else if (ctrl) {
    word = words->ctrl;
  } else {
    bool shifted = shift;
    if (!extended && is_letter(scan)) shifted = shift != ((flags & kCapsOn) != 0);
    if (!extended && is_numlock_key(scan)) shifted = shift != ((flags & kNumOn) != 0);
    word = shifted ? words->shift : words->plain;
  }
  if (word == 0) return;
  m_.write8(kSeg, kAltKeypad, 0);

  if (scan == kScanInsert && (word & 0xFF) != '0' && !ctrl && !alt) {
    const uint8_t flags2 = m_.read8(kSeg, bda::kShiftFlags2);
    if (flags2 & kInsertHeld) return;  // a repeat while held
    m_.write8(kSeg, bda::kShiftFlags2, static_cast<uint8_t>(flags2 | kInsertHeld));
    m_.write8(kSeg, bda::kShiftFlags, static_cast<uint8_t>(flags ^ kInsertOn));
  }
  put(word);
}

// ---- the buffer -----------------------------------------------------------------------------------

bool BiosKeyboard::put(uint16_t word) {
  const uint16_t start = m_.read16(kSeg, bda::kKeyboardStart);
  const uint16_t end = m_.read16(kSeg, bda::kKeyboardEnd);
  const uint16_t head = m_.read16(kSeg, bda::kKeyboardHead);
  const uint16_t tail = m_.read16(kSeg, bda::kKeyboardTail);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= end) next = start;
  if (next == head) return false;
  m_.write16(kSeg, tail, word);
  m_.write16(kSeg, bda::kKeyboardTail, next);
  return true;
}

std::optional<uint16_t> BiosKeyboard::as_reported(uint16_t word, bool enhanced) {
  const uint8_t scan = static_cast<uint8_t>(word >> 8);
  const uint8_t chr = static_cast<uint8_t>(word);
  if (enhanced) {
    if (chr == kEnhancedOnly && scan != 0) return static_cast<uint16_t>(word & 0xFF00);
    return word;
  }
  if (scan != kExtendedPrefix && ((chr == kEnhancedOnly && scan != 0) || scan > 0x84)) return std::nullopt;
  return in_older_form(word);
}

uint16_t BiosKeyboard::in_older_form(uint16_t key) {
  const uint8_t scan = static_cast<uint8_t>(key >> 8);
  const uint8_t chr = static_cast<uint8_t>(key);
  if (scan == kExtendedPrefix) {
    // Keypad Enter and keypad / look like their main-block keys to the old interface.
    const uint8_t main_scan = (chr == 0x0D || chr == 0x0A) ? 0x1C : 0x35;
    return static_cast<uint16_t>(main_scan << 8 | chr);
  }
  if (chr == kExtendedPrefix && scan != 0) return static_cast<uint16_t>(scan << 8);
  return key;
}

std::optional<uint16_t> BiosKeyboard::next(bool enhanced, bool take) {
  for (;;) {
    const uint16_t head = m_.read16(kSeg, bda::kKeyboardHead);
    if (head == m_.read16(kSeg, bda::kKeyboardTail)) return std::nullopt;
    const std::optional<uint16_t> key = as_reported(m_.read16(kSeg, head), enhanced);
    if (key && !take) return key;
    uint16_t after = static_cast<uint16_t>(head + 2);
    if (after >= m_.read16(kSeg, bda::kKeyboardEnd)) after = m_.read16(kSeg, bda::kKeyboardStart);
    m_.write16(kSeg, bda::kKeyboardHead, after);
    if (key) return key;
    // A key the old interface does not know is thrown away, as it would never be reported.
  }
}

// ---- INT 16h --------------------------------------------------------------------------------------

Return BiosKeyboard::on_int16(Regs& r) {
  const uint8_t function = r.ah();
  switch (function) {
    case 0x00:
    case 0x10: {
      const bool enhanced = function == 0x10;
      std::optional<uint16_t> key = next(enhanced, true);
      while (!key) {
        // Keys arrive by IRQ 1, which needs the interrupt flag; the caller's comes back with RETF 2.
        m_.sti();
        m_.idle(Idle::KeyPoll);
        m_.cli();
        key = next(enhanced, true);
      }
      r.ax = *key;
      break;
    }
    case 0x01:
    case 0x11: {
      const std::optional<uint16_t> key = next(function == 0x11, false);
      r.set_zero(!key);
      if (key) {
        r.ax = *key;
      } else if (empty_poll_ns_ && m_.clock().asked_again_since(*empty_poll_ns_)) {
        // The program is polling: nothing will change until something happens, and what happens comes
        // after this call, in the program's loop.
        m_.poll_idle(Idle::KeyPoll);
      } else if (MachineHost* host = m_.host()) {
        // One look between pieces of work (a key test at the end of an animation frame) is no wait: the
        // host may type a key, but the clock moves only by the program's work, as on a PC.
        host->on_idle(Idle::KeyPoll);
        m_.safe_point();
      }
      if (!key) empty_poll_ns_ = m_.clock().now_ns();
      break;
    }
    case 0x02:
      r.set_al(m_.read8(kSeg, bda::kShiftFlags));
      break;
    case 0x05:
      r.set_al(put(r.cx) ? 0 : 1);
      break;
    case 0x12: {
      const uint8_t flags2 = m_.read8(kSeg, bda::kShiftFlags2);
      const uint8_t flags3 = m_.read8(kSeg, bda::kKeyboardFlags3);
      // Bits 0-1 (left Ctrl, left Alt) and 4-7 (locks, SysRq held) come from 0018h as they are; bits
      // 2-3 from 0096h, where the right-hand keys are kept in the same positions.
      const uint8_t extended =
          static_cast<uint8_t>((flags2 & 0x03) | (flags3 & (kRightCtrlHeld | kRightAltHeld)) |
                               (flags2 & 0x70) | ((flags2 & 0x04) << 5));
      r.set_al(m_.read8(kSeg, bda::kShiftFlags));
      r.set_ah(extended);
      break;
    }
    default:
      break;  // typematic rate, click and the like: nothing to set on this keyboard
  }
  return Return::Retf2;
}

// ---- a program's calls ----------------------------------------------------------------------------

bool enhanced_keyboard(Machine& m) {
  return (m.read8(bda::kSegment, bda::kKeyboardFlags3) & bda::kEnhancedKeyboard) != 0;
}

std::optional<uint16_t> test_key(Machine& m) {
  const bool enhanced = enhanced_keyboard(m);
  Regs r{.ax = enhanced ? uint16_t{0x1100} : uint16_t{0x0100}};
  m.int86(0x16, r);
  if (r.zero()) return std::nullopt;
  return enhanced ? BiosKeyboard::in_older_form(r.ax) : r.ax;
}

uint16_t take_key(Machine& m) {
  const bool enhanced = enhanced_keyboard(m);
  Regs r{.ax = enhanced ? uint16_t{0x1000} : uint16_t{0x0000}};
  m.int86(0x16, r);
  return enhanced ? BiosKeyboard::in_older_form(r.ax) : r.ax;
}

}  // namespace qim::pc
