// Host keys of the SDL window as the keys of the machine's keyboard.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <optional>

#include "pc/hw/keys.h"

namespace qim::front {

// The PC key at the same place on a US keyboard; nothing for keys a PC keyboard does not have.
std::optional<pc::Key> pc_key_for(SDL_Scancode sc);

}  // namespace qim::front
