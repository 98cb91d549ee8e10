/*
 * Turns keys, characters and key names into scan code set 1 bytes, and names into keys and back.
 * The byte functions need no table, since a Key's value already holds its make code and E0 prefix;
 * key_bytes builds a whole keystroke from make_bytes and break_bytes. Names go through one table
 * in both directions, while characters are tried as letters first and then in a table of plain and
 * shifted pairs. The tables are constant and nothing else is shared, so the functions may be
 * called in any order.
 */
#include "pc/hw/keys.h"

#include <array>
#include <cctype>

namespace qim::pc {

namespace {

// The names are string literals, so a view that key_name hands out stays valid for the whole run.
struct NamedKey {
  Key key;
  std::string_view name;
};

// Each Key enumerator has a row here. A key added without one would get "?" from key_name and
// could not be found by key_by_name. Names must differ by more than case, as the first match wins.
constexpr std::array kNamedKeys{
    NamedKey{Key::Esc, "esc"},
    NamedKey{Key::Digit1, "1"},
    NamedKey{Key::Digit2, "2"},
    NamedKey{Key::Digit3, "3"},
    NamedKey{Key::Digit4, "4"},
    NamedKey{Key::Digit5, "5"},
    NamedKey{Key::Digit6, "6"},
    NamedKey{Key::Digit7, "7"},
    NamedKey{Key::Digit8, "8"},
    NamedKey{Key::Digit9, "9"},
    NamedKey{Key::Digit0, "0"},
    NamedKey{Key::Minus, "-"},
    NamedKey{Key::Equals, "="},
    NamedKey{Key::Backspace, "bksp"},
    NamedKey{Key::Tab, "tab"},
    NamedKey{Key::Q, "q"},
    NamedKey{Key::W, "w"},
    NamedKey{Key::E, "e"},
    NamedKey{Key::R, "r"},
    NamedKey{Key::T, "t"},
    NamedKey{Key::Y, "y"},
    NamedKey{Key::U, "u"},
    NamedKey{Key::I, "i"},
    NamedKey{Key::O, "o"},
    NamedKey{Key::P, "p"},
    NamedKey{Key::LeftBracket, "["},
    NamedKey{Key::RightBracket, "]"},
    NamedKey{Key::Enter, "enter"},
    NamedKey{Key::LeftCtrl, "ctrl"},
    NamedKey{Key::A, "a"},
    NamedKey{Key::S, "s"},
    NamedKey{Key::D, "d"},
    NamedKey{Key::F, "f"},
    NamedKey{Key::G, "g"},
    NamedKey{Key::H, "h"},
    NamedKey{Key::J, "j"},
    NamedKey{Key::K, "k"},
    NamedKey{Key::L, "l"},
    NamedKey{Key::Semicolon, ";"},
    NamedKey{Key::Quote, "'"},
    NamedKey{Key::Backquote, "`"},
    NamedKey{Key::LeftShift, "shift"},
    NamedKey{Key::Backslash, "\\"},
    NamedKey{Key::Z, "z"},
    NamedKey{Key::X, "x"},
    NamedKey{Key::C, "c"},
    NamedKey{Key::V, "v"},
    NamedKey{Key::B, "b"},
    NamedKey{Key::N, "n"},
    NamedKey{Key::M, "m"},
    NamedKey{Key::Comma, ","},
    NamedKey{Key::Period, "."},
    NamedKey{Key::Slash, "/"},
    NamedKey{Key::RightShift, "rshift"},
    NamedKey{Key::KpMultiply, "kp*"},
    NamedKey{Key::LeftAlt, "alt"},
    NamedKey{Key::Space, "space"},
    NamedKey{Key::CapsLock, "capslock"},
    NamedKey{Key::F1, "f1"},
    NamedKey{Key::F2, "f2"},
    NamedKey{Key::F3, "f3"},
    NamedKey{Key::F4, "f4"},
    NamedKey{Key::F5, "f5"},
    NamedKey{Key::F6, "f6"},
    NamedKey{Key::F7, "f7"},
    NamedKey{Key::F8, "f8"},
    NamedKey{Key::F9, "f9"},
    NamedKey{Key::F10, "f10"},
    NamedKey{Key::NumLock, "numlock"},
    NamedKey{Key::ScrollLock, "scrolllock"},
    NamedKey{Key::Kp7, "kp7"},
    NamedKey{Key::Kp8, "kp8"},
    NamedKey{Key::Kp9, "kp9"},
    NamedKey{Key::KpMinus, "kp-"},
    NamedKey{Key::Kp4, "kp4"},
    NamedKey{Key::Kp5, "kp5"},
    NamedKey{Key::Kp6, "kp6"},
    NamedKey{Key::KpPlus, "kp+"},
    NamedKey{Key::Kp1, "kp1"},
    NamedKey{Key::Kp2, "kp2"},
    NamedKey{Key::Kp3, "kp3"},
    NamedKey{Key::Kp0, "kp0"},
    NamedKey{Key::KpPeriod, "kp."},
    NamedKey{Key::F11, "f11"},
    NamedKey{Key::F12, "f12"},
    NamedKey{Key::KpEnter, "kpenter"},
    NamedKey{Key::RightCtrl, "rctrl"},
    NamedKey{Key::KpDivide, "kp/"},
    NamedKey{Key::PrintScreen, "prtsc"},
    NamedKey{Key::RightAlt, "ralt"},
    NamedKey{Key::Home, "home"},
    NamedKey{Key::Up, "up"},
    NamedKey{Key::PageUp, "pgup"},
    NamedKey{Key::Left, "left"},
    NamedKey{Key::Right, "right"},
    NamedKey{Key::End, "end"},
    NamedKey{Key::Down, "down"},
    NamedKey{Key::PageDown, "pgdn"},
    NamedKey{Key::Insert, "ins"},
    NamedKey{Key::Delete, "del"},
};

// Keys whose character changes with Shift on a US layout: the plain and the shifted character.
struct CharKey {
  Key key;
  char plain;
  char shifted;
};

// With the letters, which key_for_letter handles, these rows cover printable ASCII. Keypad keys
// are left out, so '*' becomes Shift+8 and '+' becomes Shift+=, not kp* or kp+.
constexpr std::array kCharKeys{
    CharKey{Key::Digit1, '1', '!'},      CharKey{Key::Digit2, '2', '@'},
    CharKey{Key::Digit3, '3', '#'},      CharKey{Key::Digit4, '4', '$'},
    CharKey{Key::Digit5, '5', '%'},      CharKey{Key::Digit6, '6', '^'},
    CharKey{Key::Digit7, '7', '&'},      CharKey{Key::Digit8, '8', '*'},
    CharKey{Key::Digit9, '9', '('},      CharKey{Key::Digit0, '0', ')'},
    CharKey{Key::Minus, '-', '_'},       CharKey{Key::Equals, '=', '+'},
    CharKey{Key::LeftBracket, '[', '{'}, CharKey{Key::RightBracket, ']', '}'},
    CharKey{Key::Semicolon, ';', ':'},   CharKey{Key::Quote, '\'', '"'},
    CharKey{Key::Backquote, '`', '~'},   CharKey{Key::Backslash, '\\', '|'},
    CharKey{Key::Comma, ',', '<'},       CharKey{Key::Period, '.', '>'},
    CharKey{Key::Slash, '/', '?'},       CharKey{Key::Space, ' ', ' '},
};

// Each string lists letters whose make codes follow one another without a gap, so a letter's
// position can be added to its row's start code.
constexpr std::string_view kLetterRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
// Make codes of q, a and z, in the same order as kLetterRows; the two arrays must be changed
// together.
constexpr uint8_t kLetterRowStart[] = {0x10, 0x1E, 0x2C};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char above 7Fh may
    // be; hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Key::A gives 1E; Key::Home, whose value is E047h, gives E0 47.
std::vector<uint8_t> make_bytes(Key key) {
  if (is_extended(key)) return {kExtendedPrefix, make_code(key)};
  return {make_code(key)};
}

std::vector<uint8_t> break_bytes(Key key) {
  // Only the code gets the break bit, the prefix stays as it is: Key::A gives 9E and Key::Home
  // gives E0 C7.
  const uint8_t code = static_cast<uint8_t>(make_code(key) | kBreakBit);
  if (is_extended(key)) return {kExtendedPrefix, code};
  return {code};
}

// The modifiers enclose the key, so the guest sees them held at both its make and its break.
// Ctrl+Alt+Del gives 1D 38 E0 53 E0 D3 B8 9D.
std::vector<uint8_t> key_bytes(const KeyItem& item) {
  std::vector<uint8_t> out;
  auto add = [&out](const std::vector<uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  if (item.mods.ctrl) add(make_bytes(Key::LeftCtrl));
  if (item.mods.shift) add(make_bytes(Key::LeftShift));
  if (item.mods.alt) add(make_bytes(Key::LeftAlt));
  add(make_bytes(item.key));
  add(break_bytes(item.key));
  // Released in the reverse of the order above, so that the pairs nest.
  if (item.mods.alt) add(break_bytes(Key::LeftAlt));
  if (item.mods.shift) add(break_bytes(Key::LeftShift));
  if (item.mods.ctrl) add(break_bytes(Key::LeftCtrl));
  return out;
}

std::string_view key_name(Key key) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.key == key) return k.name;
  }
  // No key has this name, so key_by_name does not turn it back into a key.
  return "?";
}

std::optional<KeyItem> key_for_char(char c) {
  if (std::optional<Key> letter = key_for_letter(c)) {
    // key_for_letter drops the case, so Shift is worked out from c itself: 'q' gives Q alone, 'Q'
    // gives Q with Shift.
    return KeyItem{*letter, Modifiers{.shift = c >= 'A' && c <= 'Z'}};
  }
  for (const CharKey& k : kCharKeys) {
    // The plain character is tested first, which matters for space: both its entries are ' ', and
    // it must come out without Shift.
    if (c == k.plain) return KeyItem{k.key, {}};
    if (c == k.shifted) return KeyItem{k.key, Modifiers{.shift = true}};
  }
  // Control characters such as newline and tab end up here, as do bytes outside ASCII.
  return std::nullopt;
}

// Compares the whole name and yields a key without modifiers: "A" and "a" both give Key::A, while
// "!" and an empty name give nullopt.
std::optional<Key> key_by_name(std::string_view name) {
  for (const NamedKey& k : kNamedKeys) {
    if (equal_ignoring_case(name, k.name)) return k.key;
  }
  return std::nullopt;
}

// For 'G', lower is 'g', found in row 1 at position 4, and 1Eh + 4 = 22h is Key::G. The cast to
// Key works because letters have no E0 prefix.
std::optional<Key> key_for_letter(char c) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The 3 is the length of both row arrays; a row added to them would not be searched until it
  // changes too.
  for (size_t row = 0; row < 3; ++row) {
    const size_t at = kLetterRows[row].find(lower);
    if (at != std::string_view::npos) return static_cast<Key>(kLetterRowStart[row] + at);
  }
  return std::nullopt;
}

}  // namespace qim::pc
