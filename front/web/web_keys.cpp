/*
 * Translates the browser's key codes into the emulated keyboard's keys by looking them up in one
 * constant table. The table is fixed at compile time and the lookup changes nothing, so calls need
 * no setup and no order. Left and right modifiers, and the main and numeric pads, have codes of
 * their own and stay apart: "Enter" gives Enter, "NumpadEnter" gives KpEnter. The canvas screen's
 * pump() asks for each press and each release separately, so both must find the same key, or the
 * machine would be left with a key held down.
 */
#include "front/web/web_keys.h"

#include <utility>

namespace qim::front {

namespace {

using pc::Key;

// Every code a PC key has; the key left of Z on a 102-key keyboard is the backslash key, as in the
// window.
constexpr std::pair<std::string_view, Key> kCodes[] = {
    {"Escape", Key::Esc},
    {"Digit1", Key::Digit1},
    {"Digit2", Key::Digit2},
    {"Digit3", Key::Digit3},
    {"Digit4", Key::Digit4},
    {"Digit5", Key::Digit5},
    {"Digit6", Key::Digit6},
    {"Digit7", Key::Digit7},
    {"Digit8", Key::Digit8},
    {"Digit9", Key::Digit9},
    {"Digit0", Key::Digit0},
    {"Minus", Key::Minus},
    {"Equal", Key::Equals},
    {"Backspace", Key::Backspace},
    {"Tab", Key::Tab},
    {"KeyQ", Key::Q},
    {"KeyW", Key::W},
    {"KeyE", Key::E},
    {"KeyR", Key::R},
    {"KeyT", Key::T},
    {"KeyY", Key::Y},
    {"KeyU", Key::U},
    {"KeyI", Key::I},
    {"KeyO", Key::O},
    {"KeyP", Key::P},
    {"BracketLeft", Key::LeftBracket},
    {"BracketRight", Key::RightBracket},
    {"Enter", Key::Enter},
    {"ControlLeft", Key::LeftCtrl},
    {"KeyA", Key::A},
    {"KeyS", Key::S},
    {"KeyD", Key::D},
    {"KeyF", Key::F},
    {"KeyG", Key::G},
    {"KeyH", Key::H},
    {"KeyJ", Key::J},
    {"KeyK", Key::K},
    {"KeyL", Key::L},
    {"Semicolon", Key::Semicolon},
    {"Quote", Key::Quote},
    {"Backquote", Key::Backquote},
    {"ShiftLeft", Key::LeftShift},
    {"Backslash", Key::Backslash},
    {"IntlBackslash", Key::Backslash},
    {"KeyZ", Key::Z},
    {"KeyX", Key::X},
    {"KeyC", Key::C},
    {"KeyV", Key::V},
    {"KeyB", Key::B},
    {"KeyN", Key::N},
    {"KeyM", Key::M},
    {"Comma", Key::Comma},
    {"Period", Key::Period},
    {"Slash", Key::Slash},
    {"ShiftRight", Key::RightShift},
    {"NumpadMultiply", Key::KpMultiply},
    {"AltLeft", Key::LeftAlt},
    {"Space", Key::Space},
    {"CapsLock", Key::CapsLock},
    {"F1", Key::F1},
    {"F2", Key::F2},
    {"F3", Key::F3},
    {"F4", Key::F4},
    {"F5", Key::F5},
    {"F6", Key::F6},
    {"F7", Key::F7},
    {"F8", Key::F8},
    {"F9", Key::F9},
    {"F10", Key::F10},
    {"NumLock", Key::NumLock},
    {"ScrollLock", Key::ScrollLock},
    {"Numpad7", Key::Kp7},
    {"Numpad8", Key::Kp8},
    {"Numpad9", Key::Kp9},
    {"NumpadSubtract", Key::KpMinus},
    {"Numpad4", Key::Kp4},
    {"Numpad5", Key::Kp5},
    {"Numpad6", Key::Kp6},
    {"NumpadAdd", Key::KpPlus},
    {"Numpad1", Key::Kp1},
    {"Numpad2", Key::Kp2},
    {"Numpad3", Key::Kp3},
    {"Numpad0", Key::Kp0},
    {"NumpadDecimal", Key::KpPeriod},
    {"F11", Key::F11},
    {"F12", Key::F12},
    {"NumpadEnter", Key::KpEnter},
    {"ControlRight", Key::RightCtrl},
    {"NumpadDivide", Key::KpDivide},
    {"PrintScreen", Key::PrintScreen},
    {"AltRight", Key::RightAlt},
    {"Home", Key::Home},
    {"ArrowUp", Key::Up},
    {"PageUp", Key::PageUp},
    {"ArrowLeft", Key::Left},
    {"ArrowRight", Key::Right},
    {"End", Key::End},
    {"ArrowDown", Key::Down},
    {"PageDown", Key::PageDown},
    {"Insert", Key::Insert},
    {"Delete", Key::Delete},
};

}  // namespace

// The match is exact, case included: "KeyA" gives A, "keya" gives nothing. A linear scan is enough
// for a table of this size, looked up once per key event. Each code is listed once, so the order
// of the entries does not affect the answer, but two codes may share a key, as "Backslash" and
// "IntlBackslash" do.
std::optional<pc::Key> pc_key_for_code(std::string_view code) {
  for (const auto& [name, key] : kCodes) {
    if (name == code) return key;
  }
  // An empty code or one outside the table, such as "MetaLeft", ends here, and pump() then passes
  // nothing on to the machine.
  return std::nullopt;
}

}  // namespace qim::front
