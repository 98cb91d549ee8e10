/*
 * Turns the code SDL gives a physical key into the PC key at that position, so the layout chosen
 * on the host plays no part. F1 to F10, the letters and the digits 1 to 9 are resolved first, by
 * range; a switch handles the rest one by one. The function keeps no state and answers the same
 * for a press as for a release, which lets a caller pair the two.
 */
#include "front/native/sdl_keys.h"

namespace qim::front {

// An empty result tells the caller to drop the key; Window::pump does so for both its press and
// its release.
std::optional<pc::Key> pc_key_for(SDL_Scancode sc) {
  using pc::Key;
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) {
    // The offset works only while Key numbers F1 to F10 without gaps, as SDL does: F3 is 2 past
    // SDL_SCANCODE_F1, so the result is Key::F1 + 2. F11 and F12 are outside this range and have
    // their own cases below.
    return static_cast<Key>(static_cast<uint16_t>(Key::F1) + (sc - SDL_SCANCODE_F1));
  }
  // A table rather than an offset, so the letters need not be consecutive in Key. Its order must
  // follow SDL's, A to Z: SDL_SCANCODE_C is 2 past SDL_SCANCODE_A and picks kLetters[2], Key::C.
  static constexpr Key kLetters[26] = {Key::A, Key::B, Key::C, Key::D, Key::E, Key::F, Key::G, Key::H, Key::I,
                                       Key::J, Key::K, Key::L, Key::M, Key::N, Key::O, Key::P, Key::Q, Key::R,
                                       Key::S, Key::T, Key::U, Key::V, Key::W, Key::X, Key::Y, Key::Z};
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return kLetters[sc - SDL_SCANCODE_A];
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
    return static_cast<Key>(static_cast<uint16_t>(Key::Digit1) + (sc - SDL_SCANCODE_1));
  }
  switch (sc) {
    // SDL numbers 0 after 9, not before 1, so the offset from Digit1 above cannot cover it.
    case SDL_SCANCODE_0:
      return Key::Digit0;
    case SDL_SCANCODE_RETURN:
      return Key::Enter;
    case SDL_SCANCODE_ESCAPE:
      return Key::Esc;
    case SDL_SCANCODE_BACKSPACE:
      return Key::Backspace;
    case SDL_SCANCODE_TAB:
      return Key::Tab;
    case SDL_SCANCODE_SPACE:
      return Key::Space;
    case SDL_SCANCODE_MINUS:
      return Key::Minus;
    case SDL_SCANCODE_EQUALS:
      return Key::Equals;
    case SDL_SCANCODE_LEFTBRACKET:
      return Key::LeftBracket;
    case SDL_SCANCODE_RIGHTBRACKET:
      return Key::RightBracket;
    case SDL_SCANCODE_BACKSLASH:
      return Key::Backslash;
    // The extra key beside the left Shift on ISO keyboards shares Key::Backslash with the key
    // above, so the machine cannot tell the two apart.
    case SDL_SCANCODE_NONUSBACKSLASH:
      return Key::Backslash;
    case SDL_SCANCODE_SEMICOLON:
      return Key::Semicolon;
    case SDL_SCANCODE_APOSTROPHE:
      return Key::Quote;
    case SDL_SCANCODE_GRAVE:
      return Key::Backquote;
    case SDL_SCANCODE_COMMA:
      return Key::Comma;
    case SDL_SCANCODE_PERIOD:
      return Key::Period;
    case SDL_SCANCODE_SLASH:
      return Key::Slash;
    case SDL_SCANCODE_CAPSLOCK:
      return Key::CapsLock;
    case SDL_SCANCODE_F11:
      return Key::F11;
    case SDL_SCANCODE_F12:
      return Key::F12;
    case SDL_SCANCODE_PRINTSCREEN:
      return Key::PrintScreen;
    case SDL_SCANCODE_SCROLLLOCK:
      return Key::ScrollLock;
    case SDL_SCANCODE_INSERT:
      return Key::Insert;
    case SDL_SCANCODE_HOME:
      return Key::Home;
    case SDL_SCANCODE_PAGEUP:
      return Key::PageUp;
    case SDL_SCANCODE_DELETE:
      return Key::Delete;
    case SDL_SCANCODE_END:
      return Key::End;
    case SDL_SCANCODE_PAGEDOWN:
      return Key::PageDown;
    case SDL_SCANCODE_RIGHT:
      return Key::Right;
    case SDL_SCANCODE_LEFT:
      return Key::Left;
    case SDL_SCANCODE_DOWN:
      return Key::Down;
    case SDL_SCANCODE_UP:
      return Key::Up;
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return Key::NumLock;
    case SDL_SCANCODE_KP_DIVIDE:
      return Key::KpDivide;
    case SDL_SCANCODE_KP_MULTIPLY:
      return Key::KpMultiply;
    case SDL_SCANCODE_KP_MINUS:
      return Key::KpMinus;
    case SDL_SCANCODE_KP_PLUS:
      return Key::KpPlus;
    case SDL_SCANCODE_KP_ENTER:
      return Key::KpEnter;
    case SDL_SCANCODE_KP_1:
      return Key::Kp1;
    case SDL_SCANCODE_KP_2:
      return Key::Kp2;
    case SDL_SCANCODE_KP_3:
      return Key::Kp3;
    case SDL_SCANCODE_KP_4:
      return Key::Kp4;
    case SDL_SCANCODE_KP_5:
      return Key::Kp5;
    case SDL_SCANCODE_KP_6:
      return Key::Kp6;
    case SDL_SCANCODE_KP_7:
      return Key::Kp7;
    case SDL_SCANCODE_KP_8:
      return Key::Kp8;
    case SDL_SCANCODE_KP_9:
      return Key::Kp9;
    case SDL_SCANCODE_KP_0:
      return Key::Kp0;
    case SDL_SCANCODE_KP_PERIOD:
      return Key::KpPeriod;
    case SDL_SCANCODE_LCTRL:
      return Key::LeftCtrl;
    case SDL_SCANCODE_LSHIFT:
      return Key::LeftShift;
    case SDL_SCANCODE_LALT:
      return Key::LeftAlt;
    case SDL_SCANCODE_RCTRL:
      return Key::RightCtrl;
    case SDL_SCANCODE_RSHIFT:
      return Key::RightShift;
    case SDL_SCANCODE_RALT:
      return Key::RightAlt;
    default:
      return std::nullopt;
  }
}

}  // namespace qim::front
