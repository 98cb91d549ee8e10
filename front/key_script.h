// Key script: text that a front end types into the machine.
//   a-z 0-9 space and printable ASCII   the key of that character, with Shift where the US layout needs it
//   {{                                  a literal "{"
//   {name}                              a named key: enter esc bksp tab space up down left right home end
//                                       pgup pgdn ins del f1-f12 kpenter kp0-kp9 kp. kp+ kp- kp* kp/
//                                       capslock numlock scrolllock prtsc ctrl shift alt rctrl rshift ralt
//   {ctrl+...} {shift+...} {alt+...}    the key held with those modifiers, in any combination and order
//                                       ({ctrl+shift+enter}); inside braces a letter names its key whatever
//                                       its case, another character adds Shift where it needs it ({alt+x})
//   {wait:SECONDS}                      emulated time passes (decimal, {wait:0.5}, down to nanoseconds; at
//                                       most a week, 604800)
//   {snap:FILE}                         a screenshot request; the file name is kept as written
// Names are matched without regard to case. Line breaks are ignored, so a long script may be split over
// lines; any other control character is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pc/hw/keys.h"

namespace qim::front {

using pc::KeyItem;

struct WaitItem {
  uint64_t ns{0};
  constexpr bool operator==(const WaitItem&) const = default;
};

struct SnapItem {
  std::string path;
  bool operator==(const SnapItem&) const = default;
};

using ScriptItem = std::variant<KeyItem, WaitItem, SnapItem>;

struct KeyScript {
  std::vector<ScriptItem> items;
  std::string error;       // empty when the script is good, else names the bad token and its offset
  size_t error_offset{0};  // byte offset of the bad token in the script text
  bool ok() const { return error.empty(); }
};

KeyScript parse_key_script(std::string_view text);

}  // namespace qim::front
