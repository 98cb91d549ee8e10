// Key scripts: what a script text turns into, the scan-code bytes of a typed key, and the errors a user
// sees for a bad script.
#include "front/key_script.h"
#include "pc/hw/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qim::front {
namespace {

using namespace qim::pc;

using Bytes = std::vector<uint8_t>;

// Flags a constant does not name keep their default. Rows with two or three modifiers write the
// initializer out, in declaration order, as designated initializers require.
constexpr Modifiers kNone{};
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kAlt{.alt = true};

// Gives the text for failure messages. Modifiers come out in one fixed order, so an item parsed
// from "{alt+ctrl+enter}" is shown with ctrl first. The last return takes whatever is neither a
// key nor a wait to be a snap; std::get throws if another alternative ever joins the variant.
std::string describe(const ScriptItem& item) {
  if (const auto* k = std::get_if<KeyItem>(&item)) {
    // The first operand has to be a std::string, since two character pointers cannot be added.
    return std::string(k->mods.ctrl ? "ctrl+" : "") + (k->mods.shift ? "shift+" : "") +
           (k->mods.alt ? "alt+" : "") + std::string(key_name(k->key));
  }
  if (const auto* w = std::get_if<WaitItem>(&item)) return "wait " + std::to_string(w->ns) + " ns";
  return "snap " + std::get<SnapItem>(item).path;
}

// The brackets keep neighbouring items apart, as in "[wait 1 ns][wait 2 ns]"; an empty list gives
// an empty string.
std::string describe(const std::vector<ScriptItem>& items) {
  std::string s;
  for (const ScriptItem& item : items) s.append("[").append(describe(item)).append("]");
  return s;
}

// Whole item lists are compared, so a missing, extra or misplaced item fails as surely as a wrong
// key. Key, modifier and wait names are accepted in either case, while a snap path keeps its
// capitals and its space. Line ends in the script type nothing: "ab\r\ncd\n" is four keys, and
// Enter has to be written as {enter}.
TEST(KeyScriptTest, ParsesCharactersNamedKeysModifiersWaitsAndSnaps) {
  struct Case {
    std::string script;
    std::vector<ScriptItem> items;
  };
  const std::vector<Case> cases = {
      {"aZ 1!",
       {KeyItem{Key::A, kNone}, KeyItem{Key::Z, kShift}, KeyItem{Key::Space, kNone},
        KeyItem{Key::Digit1, kNone}, KeyItem{Key::Digit1, kShift}}},
      // "{{" is a brace; a closing brace alone is just a character (Shift + "]").
      {"{{}x",
       {KeyItem{Key::LeftBracket, kShift}, KeyItem{Key::RightBracket, kShift}, KeyItem{Key::X, kNone}}},
      {"\"~|?_",
       {KeyItem{Key::Quote, kShift}, KeyItem{Key::Backquote, kShift}, KeyItem{Key::Backslash, kShift},
        KeyItem{Key::Slash, kShift}, KeyItem{Key::Minus, kShift}}},
      {"{enter}{esc}{bksp}{tab}{space}",
       {KeyItem{Key::Enter}, KeyItem{Key::Esc}, KeyItem{Key::Backspace}, KeyItem{Key::Tab},
        KeyItem{Key::Space}}},
      {"{up}{down}{left}{right}{home}{end}{pgup}{pgdn}{ins}{del}",
       {KeyItem{Key::Up}, KeyItem{Key::Down}, KeyItem{Key::Left}, KeyItem{Key::Right}, KeyItem{Key::Home},
        KeyItem{Key::End}, KeyItem{Key::PageUp}, KeyItem{Key::PageDown}, KeyItem{Key::Insert},
        KeyItem{Key::Delete}}},
      {"{f1}{F10}{f11}{f12}{kpenter}{kp7}{kp.}{kp+}",
       {KeyItem{Key::F1}, KeyItem{Key::F10}, KeyItem{Key::F11}, KeyItem{Key::F12}, KeyItem{Key::KpEnter},
        KeyItem{Key::Kp7}, KeyItem{Key::KpPeriod}, KeyItem{Key::KpPlus}}},
      {"{ctrl+enter}{CTRL+End}{alt+x}{shift+tab}",
       {KeyItem{Key::Enter, kCtrl}, KeyItem{Key::End, kCtrl}, KeyItem{Key::X, kAlt},
        KeyItem{Key::Tab, kShift}}},
      {"{ctrl+shift+enter}{alt+ctrl+enter}",
       {KeyItem{Key::Enter, {.ctrl = true, .shift = true}},
        KeyItem{Key::Enter, {.ctrl = true, .alt = true}}}},
      // Inside braces a letter names its key; other characters bring their Shift; "+" can be the key.
      {"{alt+X}{ctrl+!}{ctrl++}{ctrl+kp+}",
       {KeyItem{Key::X, kAlt}, KeyItem{Key::Digit1, {.ctrl = true, .shift = true}},
        KeyItem{Key::Equals, {.ctrl = true, .shift = true}}, KeyItem{Key::KpPlus, kCtrl}}},
      {"{wait:0.5}{wait:2}{WAIT:.25}{wait:0.000000001}{wait:3.}",
       {WaitItem{500'000'000}, WaitItem{2'000'000'000}, WaitItem{250'000'000}, WaitItem{1},
        WaitItem{3'000'000'000}}},
      {"{snap:Shot 1.PNG}{snap:out/a.png}", {SnapItem{"Shot 1.PNG"}, SnapItem{"out/a.png"}}},
      {"ab\r\ncd\n", {KeyItem{Key::A}, KeyItem{Key::B}, KeyItem{Key::C}, KeyItem{Key::D}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const KeyScript script = parse_key_script(c.script);
    // A failure here does not stop the loop, so the items and the remaining rows are still
    // reported.
    EXPECT_TRUE(script.ok()) << c.script << ": " << script.error;
    EXPECT_EQ(script.items, c.items) << c.script << " gave " << describe(script.items);
  }
}

TEST(KeyScriptTest, ErrorsNameTheBadTokenAndItsOffset) {
  struct Case {
    std::string script;
    // Counted in bytes from 0 to the start of the bad token, not to the bad part within it:
    // "ab{foo}" gives 2, where the brace opens.
    size_t offset;
    // Only a part of the message, so the wording around it may change without touching the table.
    std::string message_part;
  };
  // The waits probe three limits. 0.0000000001 s is a tenth of a nanosecond; 99999999999 s is
  // about 1e20 ns, more than 64 bits hold; 604800 s is exactly seven days, so one nanosecond more
  // is refused with its own message. "Alt+" is a repeat of "alt+" although shift stands between
  // them, and is quoted as the script spelled it. The byte E9h has to be printed as unsigned even
  // where char is signed.
  const std::vector<Case> cases = {
      {"ab{foo}", 2, "unknown key \"foo\" in {foo}"},
      {"{enter", 0, "unterminated \"{enter\""},
      {"x{}", 1, "empty braces"},
      {"{ctrl+}", 0, "unknown key \"ctrl+\""},
      {"{ctrl+ctrl+a}", 0, "repeated modifier \"ctrl+\""},
      {"{alt+shift+Alt+a}", 0, "repeated modifier \"Alt+\""},
      {"{wait:}", 0, "bad number of seconds \"\""},
      {"{wait:1.5s}", 0, "bad number of seconds \"1.5s\""},
      {"{wait:-1}", 0, "bad number of seconds"},
      {"{wait:0.0000000001}", 0, "bad number of seconds"},  // finer than a nanosecond
      {"{wait:99999999999}", 0, "bad number of seconds"},   // beyond what the clock counts
      {"x{wait:604800.000000001}", 1, "a wait is at most a week"},
      {"{snap:}", 0, "missing file name in {snap:}"},
      {"abc\tdef", 3, "character 09h cannot be typed"},
      {"\xe9", 0, "character E9h cannot be typed"},
  };
  for (const Case& c : cases) {
    const KeyScript script = parse_key_script(c.script);
    // Stops the test, because the checks below read an error that an accepted script does not
    // have.
    ASSERT_FALSE(script.ok()) << c.script;
    EXPECT_TRUE(script.items.empty()) << c.script << ": a bad script gives no items";
    EXPECT_EQ(script.error_offset, c.offset) << c.script;
    EXPECT_NE(script.error.find(c.message_part), std::string::npos) << c.script << ": " << script.error;
    // The offset must also stand in the text the user reads, not just in the field.
    EXPECT_NE(script.error.find("at offset " + std::to_string(c.offset)), std::string::npos) << script.error;
  }
}

// A break code is the make code plus 80h, so Enter is 1C then 9C. An extended key repeats its E0
// prefix before both codes. Modifiers go down as ctrl, shift, alt (1D, 2A, 38) and come up in
// reverse (B8, AA, 9D), so they enclose the key and none stays held for the next one.
TEST(KeyScriptTest, TypedKeysSendModifierMakesKeyMakeAndBreakModifierBreaks) {
  struct Case {
    KeyItem item;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {{Key::Enter}, {0x1C, 0x9C}},
      {{Key::KpEnter}, {0xE0, 0x1C, 0xE0, 0x9C}},
      {{Key::A, kShift}, {0x2A, 0x1E, 0x9E, 0xAA}},
      {{Key::Enter, kCtrl}, {0x1D, 0x1C, 0x9C, 0x9D}},
      {{Key::End, kCtrl}, {0x1D, 0xE0, 0x4F, 0xE0, 0xCF, 0x9D}},
      {{Key::Enter, {.ctrl = true, .shift = true}}, {0x1D, 0x2A, 0x1C, 0x9C, 0xAA, 0x9D}},
      {{Key::Delete, {.ctrl = true, .shift = true, .alt = true}},
       {0x1D, 0x2A, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0xAA, 0x9D}},
      {{Key::RightAlt}, {0xE0, 0x38, 0xE0, 0xB8}},
      {{Key::KpDivide}, {0xE0, 0x35, 0xE0, 0xB5}},
      {{Key::F12}, {0x58, 0xD8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_bytes(c.item), c.bytes) << describe(ScriptItem{c.item});
  }
}

TEST(KeyScriptTest, EveryPrintableCharacterHasAKeyAndEveryKeyNameParsesBack) {
  // Covers the 95 printable ASCII characters; 7Fh is the control character DEL and stays out.
  for (int c = 0x20; c < 0x7F; ++c) {
    const std::optional<KeyItem> item = key_for_char(static_cast<char>(c));
    ASSERT_TRUE(item.has_value()) << "character " << c;
    // Shift is the one modifier a plain character may bring.
    EXPECT_FALSE(item->mods.ctrl || item->mods.alt) << "character " << c;
  }
  // The name of every key, written in braces, is that key again.
  for (uint16_t code = 0; code <= 0xE0FF; ++code) {
    // The sweep tries every code up to E0FFh instead of a list of keys, so a newly named key in
    // that range is covered without a change here. The bound lies below FFFFh, which lets the
    // 16-bit counter pass it and end the loop.
    const Key key = static_cast<Key>(code);
    const std::string_view name = key_name(key);
    // The name "?" marks a code that has no key, so there is nothing to parse back.
    if (name == "?") continue;
    const KeyScript script = parse_key_script(std::string("{").append(name).append("}"));
    ASSERT_TRUE(script.ok()) << name << ": " << script.error;
    // Guards the index below, and catches a name that splits into several items.
    ASSERT_EQ(script.items.size(), 1u) << name;
    // Only the key is compared; modifiers that came with the name are not looked at.
    EXPECT_EQ(std::get<KeyItem>(script.items[0]).key, key) << name;
  }
}

}  // namespace
}  // namespace qim::front
