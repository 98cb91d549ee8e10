// QIMDEMO, the demonstration of the image library: eight pictures shown with palette modes 1 to 4, a
// sprite animation cut out of the first picture, colour cycling on one picture and two fades at the end.
// A key moves the show on by one step; seven keys make a whole show.
#pragma once

#include <cstdint>

#include "pc/dos/programs.h"

namespace qim::demo {

// Where the program keeps its DOS-visible data, as offsets of its data segment (the paragraph after the
// PSP). The ten `SpriteFrame` buffers hold the console's capture of a 41 x 59 rectangle each (its
// layout: runtime/console.h), in room for 1114 words.
inline constexpr uint16_t kSpriteFrameOffset = 0x0600;
inline constexpr uint16_t kSpriteFrameWords = 1114;
inline constexpr uint16_t kSpriteFrameBytes = 2 * kSpriteFrameWords;
inline constexpr int kSpriteFrames = 10;
inline constexpr int kSpriteWidth = 41;
inline constexpr int kSpriteHeight = 59;

void register_qimdemo(pc::ProgramRegistry& programs);

}  // namespace qim::demo
