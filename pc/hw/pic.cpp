/*
 * Requests enter irr_ in raise(), move to isr_ in acknowledge() and leave isr_ in command(). Every
 * register change is followed by on_change_(), so the owner can ask next_request() again at once.
 */
#include "pc/hw/pic.h"

#include <cassert>

namespace qim::pc {

void Pic::raise(int line) {
  assert(line >= 0 && line < kLines);
  // A second raise before acknowledge() adds nothing: the bit is already set, so one request is
  // served.
  irr_ = static_cast<uint8_t>(irr_ | (1u << line));
  on_change_();
}

std::optional<int> Pic::next_request() const {
  const uint8_t pending = static_cast<uint8_t>(irr_ & ~imr_);
  if (pending == 0) return std::nullopt;
  for (int line = 0; line < kLines; ++line) {
    // With isr_ = 02h a pending IRQ 0 is still found, while IRQ 1 to 7 wait.
    if (isr_ & (1u << line)) break;
    if (pending & (1u << line)) return line;
  }
  return std::nullopt;
}

uint8_t Pic::acknowledge() {
  const std::optional<int> line = next_request();
  assert(line && "acknowledged with no request to serve");
  irr_ = static_cast<uint8_t>(irr_ & ~(1u << *line));
  isr_ = static_cast<uint8_t>(isr_ | (1u << *line));
  on_change_();
  return static_cast<uint8_t>(kVectorBase + *line);
}

void Pic::command(uint8_t v) {
  if (v != kNonSpecificEoi) return;
  int ended = -1;
  for (int line = 0; line < kLines; ++line) {
    if (isr_ & (1u << line)) {
      isr_ = static_cast<uint8_t>(isr_ & ~(1u << line));
      ended = line;
      break;
    }
  }
  on_change_();
  if (ended >= 0) {
    for (const auto& fn : eoi_listeners_[static_cast<size_t>(ended)]) fn();
  }
}

void Pic::set_mask(uint8_t v) {
  imr_ = v;
  on_change_();
}

void Pic::on_end_of_interrupt(int line, std::function<void()> fn) {
  assert(line >= 0 && line < kLines);
  eoi_listeners_[static_cast<size_t>(line)].push_back(std::move(fn));
}

}  // namespace qim::pc
