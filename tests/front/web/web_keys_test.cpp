// The page's keys: KeyboardEvent.code names onto the machine's keys, as the window's SDL scancodes are.
#include <gtest/gtest.h>

#include <set>

#include "front/native/sdl_keys.h"
#include "front/web/web_keys.h"

namespace qim::front {
namespace {

using pc::Key;

// Each pair goes through pc_key_for_code on its own, so a wrong entry in the page's table shows by
// name. Look-alikes must stay apart: Enter and NumpadEnter, Digit1 and Numpad1, ControlLeft and
// ControlRight give different keys. IntlBackslash is pinned to Key::Backslash here, while the
// plain Backslash code is checked only in the last test, where it must give a key that the window
// also has.
TEST(WebKeys, CodesNameTheKeysAtTheirPlaces) {
  struct Case {
    const char* code;
    Key key;
  };
  // The keys the programs use, and the ones a browser names apart from their look-alikes.
  const Case cases[] = {
      {"Enter", Key::Enter},
      {"NumpadEnter", Key::KpEnter},
      {"ControlLeft", Key::LeftCtrl},
      {"ControlRight", Key::RightCtrl},
      {"End", Key::End},
      {"Numpad1", Key::Kp1},
      {"Escape", Key::Esc},
      {"Space", Key::Space},
      {"KeyA", Key::A},
      {"KeyQ", Key::Q},
      {"KeyZ", Key::Z},
      {"Digit0", Key::Digit0},
      {"Digit1", Key::Digit1},
      {"Equal", Key::Equals},
      {"Quote", Key::Quote},
      {"Backquote", Key::Backquote},
      {"IntlBackslash", Key::Backslash},
      {"NumpadDecimal", Key::KpPeriod},
      {"NumpadDivide", Key::KpDivide},
      {"AltRight", Key::RightAlt},
      {"ArrowUp", Key::Up},
      {"PageDown", Key::PageDown},
      {"F1", Key::F1},
      {"F12", Key::F12},
      {"ShiftRight", Key::RightShift},
      {"PrintScreen", Key::PrintScreen},
  };
  // The lookup gives an optional, and an empty one compares unequal to a key, so an unknown code
  // fails here without being dereferenced. EXPECT lets the loop go on, so one run reports every
  // wrong pair.
  for (const Case& c : cases) EXPECT_EQ(pc_key_for_code(c.code), c.key) << c.code;
}

// Codes must match whole and in their exact case. F13 begins with the valid F1, so a lookup by
// prefix would find a key for it; keya and KEYA would pass a lookup that ignores case; the
// trailing space after Enter would pass one that trims. The empty string has to give no key
// either.
TEST(WebKeys, KeysThatAPcLacksAndNonCodesGiveNothing) {
  for (const char* code : {"MetaLeft", "ContextMenu", "F13", "", "keya", "KEYA", "Enter ", "Unidentified"}) {
    EXPECT_EQ(pc_key_for_code(code), std::nullopt) << code;
  }
}

// The page reaches every key that the window reaches: a key dropped from the page's table shows here.
TEST(WebKeys, EveryKeyOfTheWindowHasACode) {
  // The window's side is gathered by trying scancodes, not from a list, so a key added to
  // pc_key_for is demanded of the page at once. A set fits because several scancodes may lead to
  // one key, and only which keys are reached matters, not in how many ways.
  std::set<uint16_t> window_keys;
  // SDL_NUM_SCANCODES is a bound and not a scancode, hence the strict comparison. Numbers that
  // stand for no PC key give an empty result and are skipped.
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
    if (auto k = pc_key_for(static_cast<SDL_Scancode>(sc))) window_keys.insert(static_cast<uint16_t>(*k));
  }
  // kAll below has 101 codes, so the page can yield at most 101 distinct keys. Together with the
  // equality at the end, this floor of 100 leaves room for just one code that repeats another's
  // key. Stopping here points at the window's table when that is the one that shrank.
  ASSERT_GE(window_keys.size(), 100u);  // the whole 101/102-key keyboard
  // Every code a browser sends for a PC key; the page's table must know each of these.
  static const char* const kAll[] = {"Escape",
                                     "Digit1",
                                     "Digit2",
                                     "Digit3",
                                     "Digit4",
                                     "Digit5",
                                     "Digit6",
                                     "Digit7",
                                     "Digit8",
                                     "Digit9",
                                     "Digit0",
                                     "Minus",
                                     "Equal",
                                     "Backspace",
                                     "Tab",
                                     "KeyQ",
                                     "KeyW",
                                     "KeyE",
                                     "KeyR",
                                     "KeyT",
                                     "KeyY",
                                     "KeyU",
                                     "KeyI",
                                     "KeyO",
                                     "KeyP",
                                     "BracketLeft",
                                     "BracketRight",
                                     "Enter",
                                     "ControlLeft",
                                     "KeyA",
                                     "KeyS",
                                     "KeyD",
                                     "KeyF",
                                     "KeyG",
                                     "KeyH",
                                     "KeyJ",
                                     "KeyK",
                                     "KeyL",
                                     "Semicolon",
                                     "Quote",
                                     "Backquote",
                                     "ShiftLeft",
                                     "Backslash",
                                     "IntlBackslash",
                                     "KeyZ",
                                     "KeyX",
                                     "KeyC",
                                     "KeyV",
                                     "KeyB",
                                     "KeyN",
                                     "KeyM",
                                     "Comma",
                                     "Period",
                                     "Slash",
                                     "ShiftRight",
                                     "NumpadMultiply",
                                     "AltLeft",
                                     "Space",
                                     "CapsLock",
                                     "F1",
                                     "F2",
                                     "F3",
                                     "F4",
                                     "F5",
                                     "F6",
                                     "F7",
                                     "F8",
                                     "F9",
                                     "F10",
                                     "NumLock",
                                     "ScrollLock",
                                     "Numpad7",
                                     "Numpad8",
                                     "Numpad9",
                                     "NumpadSubtract",
                                     "Numpad4",
                                     "Numpad5",
                                     "Numpad6",
                                     "NumpadAdd",
                                     "Numpad1",
                                     "Numpad2",
                                     "Numpad3",
                                     "Numpad0",
                                     "NumpadDecimal",
                                     "F11",
                                     "F12",
                                     "NumpadEnter",
                                     "ControlRight",
                                     "NumpadDivide",
                                     "PrintScreen",
                                     "AltRight",
                                     "Home",
                                     "ArrowUp",
                                     "PageUp",
                                     "ArrowLeft",
                                     "ArrowRight",
                                     "End",
                                     "ArrowDown",
                                     "PageDown",
                                     "Insert",
                                     "Delete"};
  // kAll is kept by hand, so a key new to the window needs its code in kAll as well as in the
  // page's table. With the page's table alone extended, the sets would still differ.
  std::set<uint16_t> page_keys;
  for (const char* code : kAll) {
    const auto k = pc_key_for_code(code);
    // ASSERT and not EXPECT, because the next line dereferences the optional, which is undefined
    // when it is empty. The test ends at the first code the page does not know and prints it.
    ASSERT_TRUE(k.has_value()) << code;
    page_keys.insert(static_cast<uint16_t>(*k));
  }
  // Equality checks both directions: a key only in window_keys has no code in kAll that leads to
  // it, and a key only in page_keys is one that no scancode reaches.
  EXPECT_EQ(page_keys, window_keys);
}

}  // namespace
}  // namespace qim::front
