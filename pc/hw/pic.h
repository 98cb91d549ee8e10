// The interrupt controller: one 8259-style chip, eight request lines, IRQ n on vector 08h + n.
//
//   20h  write 20h = non-specific end of interrupt: takes the highest level in service out of service;
//        other commands are ignored. Read: the request register.
//   21h  interrupt mask register (read/write): a set bit keeps its line's requests waiting
//
// IRQ 0 has the highest priority. A request is served only when no level of equal or higher priority is
// in service, so a handler that leaves out its end of interrupt holds its own line and every one below.
//
// The controller keeps its registers and says when they change; the machine decides when a request is
// delivered (at a safe point, with the interrupt flag set). Devices that wait for the end of their own
// interrupt before they raise the next request (the keyboard controller) subscribe to it here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qim::pc {

class Pic {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kMaskPort = 0x21;
  static constexpr uint8_t kNonSpecificEoi = 0x20;  // 00100000: end of interrupt, no level named
  static constexpr uint8_t kVectorBase = 0x08;      // IRQ n on INT 08h + n, as a PC starts it
  static constexpr int kLines = 8;

  // `on_change` runs after every change of the registers, so that the owner can see at once whether a
  // request has become deliverable.
  explicit Pic(std::function<void()> on_change) : on_change_(std::move(on_change)) {}
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;

  // Edge: sets the line's request bit.
  void raise(int line);
  uint8_t requests() const { return irr_; }
  uint8_t in_service() const { return isr_; }
  uint8_t mask() const { return imr_; }

  // The line whose request would be served now, if any.
  std::optional<int> next_request() const;
  // The processor takes the request next_request() names: it moves from requested to in service.
  // Returns its vector.
  uint8_t acknowledge();

  // Port 20h and 21h writes.
  void command(uint8_t v);
  void set_mask(uint8_t v);

  // `fn` runs after each end of interrupt that takes `line` out of service, once the registers show it.
  void on_end_of_interrupt(int line, std::function<void()> fn);

 private:
  uint8_t irr_{0};
  uint8_t isr_{0};
  uint8_t imr_{0};
  std::function<void()> on_change_;
  std::array<std::vector<std::function<void()>>, kLines> eoi_listeners_{};
};

}  // namespace qim::pc
