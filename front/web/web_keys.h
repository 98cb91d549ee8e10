// The browser's keys as the keys of the machine's keyboard: KeyboardEvent.code names the key's place on
// the keyboard ("KeyA", "NumpadEnter", "ControlRight"), whatever the layout, as an SDL scancode does.
#pragma once

#include <optional>
#include <string_view>

#include "pc/hw/keys.h"

namespace qim::front {

// The PC key at the same place on a US keyboard; nothing for keys a PC keyboard does not have.
std::optional<pc::Key> pc_key_for_code(std::string_view code);

}  // namespace qim::front
