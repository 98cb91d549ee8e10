/*
 * Keeps one frame and renders it again on request when the counters, mode, text cells or cursor
 * differ from those remembered. The check itself stores new cells and cursor, so a render must
 * follow once it reports a change. Callers share one frame object, which later renders overwrite.
 */
#include "front/frame_source.h"

#include <cstring>

namespace qim::front {

bool FrameSource::screen_changed() {
  bool changed = !have_frame_ || vga_.memory_generation() != memory_seen_ ||
                 vga_.colour_generation() != colour_seen_ || vga_.mode() != mode_seen_;
  if (vga_.mode() == pc::VideoMode::Text80x25) {
    const uint8_t* cells = m_.ram() + pc::Vga::kTextBufferLinear;
    const pc::Cursor c = vga_.cursor();
    const bool cursor_moved = c.location != cursor_seen_.location ||
                              c.start_line != cursor_seen_.start_line ||
                              c.end_line != cursor_seen_.end_line || c.enabled != cursor_seen_.enabled;
    if (cursor_moved || std::memcmp(cells, cells_seen_.data(), cells_seen_.size()) != 0) {
      changed = true;
      std::memcpy(cells_seen_.data(), cells, cells_seen_.size());
      cursor_seen_ = c;
    }
  }
  return changed;
}

const Frame& FrameSource::frame() {
  if (!screen_changed()) return frame_;
  // Text mode is excluded: its cells can change while the memory counter stands still, and a
  // colour-only render would then keep stale numbers.
  const bool colours_only = have_frame_ && vga_.mode() == pc::VideoMode::Graphics640x480 &&
                            vga_.mode() == mode_seen_ && vga_.memory_generation() == memory_seen_;
  frame_.width = vga_.frame_width();
  frame_.height = vga_.frame_height();
  frame_.rgba.resize(vga_.frame_pixels());
  colours_only ? vga_.render_colours(frame_.rgba) : vga_.render(frame_.rgba);
  // A colour-only render leaves the numbers as they were.
  if (!colours_only) {
    frame_.numbers.resize(frame_.rgba.size());
    vga_.colour_numbers(frame_.numbers);
  }
  frame_.colours = vga_.colours();
  // Stored only now, since `colours_only` above needs the values of the previous render.
  memory_seen_ = vga_.memory_generation();
  colour_seen_ = vga_.colour_generation();
  mode_seen_ = vga_.mode();
  have_frame_ = true;
  ++serial_;
  return frame_;
}

}  // namespace qim::front
