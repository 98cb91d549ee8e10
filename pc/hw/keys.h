// Keys of a US 101/102-key keyboard and the bytes they send.
//
// Scan code set 1, as the keyboard controller hands it to INT 09h:
//   make code   01h-58h for the main block, the function keys and the keypad
//   break code  make | 80h
//   E0 prefix   before the make and before the break of the grey keys that duplicate a keypad or main-block
//               code: keypad Enter (E0 1C), right Ctrl (E0 1D), keypad / (E0 35), Print Screen (E0 37),
//               right Alt (E0 38), Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del (E0 47 ... E0 53)
// No fake-shift codes (E0 2A / E0 AA around grey keys) are sent; the BIOS ignores them if they come.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qim::pc {

// A physical key, by its make code; the high byte is E0h for the keys that send an E0 prefix.
enum class Key : uint16_t {
  Esc = 0x01,
  Digit1 = 0x02,
  Digit2 = 0x03,
  Digit3 = 0x04,
  Digit4 = 0x05,
  Digit5 = 0x06,
  Digit6 = 0x07,
  Digit7 = 0x08,
  Digit8 = 0x09,
  Digit9 = 0x0A,
  Digit0 = 0x0B,
  Minus = 0x0C,
  Equals = 0x0D,
  Backspace = 0x0E,
  Tab = 0x0F,
  Q = 0x10,
  W = 0x11,
  E = 0x12,
  R = 0x13,
  T = 0x14,
  Y = 0x15,
  U = 0x16,
  I = 0x17,
  O = 0x18,
  P = 0x19,
  LeftBracket = 0x1A,
  RightBracket = 0x1B,
  Enter = 0x1C,
  LeftCtrl = 0x1D,
  A = 0x1E,
  S = 0x1F,
  D = 0x20,
  F = 0x21,
  G = 0x22,
  H = 0x23,
  J = 0x24,
  K = 0x25,
  L = 0x26,
  Semicolon = 0x27,
  Quote = 0x28,
  Backquote = 0x29,
  LeftShift = 0x2A,
  Backslash = 0x2B,
  Z = 0x2C,
  X = 0x2D,
  C = 0x2E,
  V = 0x2F,
  B = 0x30,
  N = 0x31,
  M = 0x32,
  Comma = 0x33,
  Period = 0x34,
  Slash = 0x35,
  RightShift = 0x36,
  KpMultiply = 0x37,
  LeftAlt = 0x38,
  Space = 0x39,
  CapsLock = 0x3A,
  F1 = 0x3B,
  F2 = 0x3C,
  F3 = 0x3D,
  F4 = 0x3E,
  F5 = 0x3F,
  F6 = 0x40,
  F7 = 0x41,
  F8 = 0x42,
  F9 = 0x43,
  F10 = 0x44,
  NumLock = 0x45,
  ScrollLock = 0x46,
  Kp7 = 0x47,
  Kp8 = 0x48,
  Kp9 = 0x49,
  KpMinus = 0x4A,
  Kp4 = 0x4B,
  Kp5 = 0x4C,
  Kp6 = 0x4D,
  KpPlus = 0x4E,
  Kp1 = 0x4F,
  Kp2 = 0x50,
  Kp3 = 0x51,
  Kp0 = 0x52,
  KpPeriod = 0x53,
  F11 = 0x57,
  F12 = 0x58,
  KpEnter = 0xE01C,
  RightCtrl = 0xE01D,
  KpDivide = 0xE035,
  PrintScreen = 0xE037,
  RightAlt = 0xE038,
  Home = 0xE047,
  Up = 0xE048,
  PageUp = 0xE049,
  Left = 0xE04B,
  Right = 0xE04D,
  End = 0xE04F,
  Down = 0xE050,
  PageDown = 0xE051,
  Insert = 0xE052,
  Delete = 0xE053,
};

inline constexpr uint8_t kExtendedPrefix = 0xE0;
inline constexpr uint8_t kBreakBit = 0x80;

constexpr uint8_t make_code(Key key) {
  return static_cast<uint8_t>(static_cast<uint16_t>(key));
}
constexpr bool is_extended(Key key) {
  return (static_cast<uint16_t>(key) >> 8) == kExtendedPrefix;
}

// The left-hand modifier keys held around a key. Order of pressing: Ctrl, Shift, Alt; released in reverse.
struct Modifiers {
  bool ctrl{false};
  bool shift{false};
  bool alt{false};
  constexpr bool operator==(const Modifiers&) const = default;
};

struct KeyItem {
  Key key{Key::Enter};
  Modifiers mods{};
  constexpr bool operator==(const KeyItem&) const = default;
};

// The bytes of one press, one release, and of a whole typed item: modifier makes, the key's make and
// break, modifier breaks.
std::vector<uint8_t> make_bytes(Key key);
std::vector<uint8_t> break_bytes(Key key);
std::vector<uint8_t> key_bytes(const KeyItem& item);

// The name a script uses for the key ("enter", "kp7", "a", ";").
std::string_view key_name(Key key);
// The key that types a printable ASCII character on a US layout, with Shift when the character needs it.
std::optional<KeyItem> key_for_char(char c);

// The key a name stands for ("enter", "kp7", "f1"), matched without regard to case.
std::optional<Key> key_by_name(std::string_view name);
// The key of a letter, whatever its case.
std::optional<Key> key_for_letter(char c);

}  // namespace qim::pc
