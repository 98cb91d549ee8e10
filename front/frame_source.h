// The screen of the virtual PC as frames, rendered again only when it may have changed.
//
// The adapter's change counters say when video memory or the colours were written; in text mode the
// cells in RAM and the cursor are compared as well, since the counters do not follow them. A frame whose
// video memory stayed as it was has only its colours rendered again (a fade, colour cycling).
#pragma once

#include <array>
#include <cstdint>

#include "front/frame.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"

namespace qim::front {

class FrameSource {
 public:
  FrameSource(pc::Machine& m, pc::Vga& vga) : m_(m), vga_(vga) {}

  // The screen now, as pixels and as the adapter's colour numbers with their colours.
  const Frame& frame();
  // Moves with every render: whoever shows or records frames compares it with the one it saw last.
  uint64_t serial() const { return serial_; }

 private:
  bool screen_changed();

  pc::Machine& m_;
  pc::Vga& vga_;
  Frame frame_;
  bool have_frame_{false};
  uint64_t serial_{0};
  uint64_t memory_seen_{0};
  uint64_t colour_seen_{0};
  pc::VideoMode mode_seen_{pc::VideoMode::Text80x25};
  std::array<uint8_t, pc::Vga::kTextColumns * pc::Vga::kTextRows * 2> cells_seen_{};
  pc::Cursor cursor_seen_{};
};

}  // namespace qim::front
