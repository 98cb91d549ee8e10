/*
 * Advances emulated time and fires one-shot events in a repeatable order. Charged work moves
 * now_ns_, and run_due() fires what has come due by then. next_event_ns_ caches the earliest due
 * time, so asking whether anything is due needs no search; code that changes events_ must keep it
 * right, with kNever standing for an empty list.
 */
#include "pc/hw/clock.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qim::pc {

void Clock::set_speed(double speed) {
  assert(speed > 0);
  speed_ = speed;
}

void Clock::charge_scaled(uint64_t ns_at_speed_1) {
  // Rounded to the nearest nanosecond, so that a speed setting never drifts the clock by truncation.
  now_ns_ += static_cast<uint64_t>(std::llround(static_cast<double>(ns_at_speed_1) / speed_));
}

uint64_t Clock::units_until_due(Work work) const {
  if (next_event_ns_ == kNever) return kNever;
  const uint64_t cost =
      speed_ == 1.0 ? unit_cost_ns(work)
                    : static_cast<uint64_t>(std::llround(static_cast<double>(unit_cost_ns(work)) / speed_));
  if (cost == 0) return kNever;
  if (now_ns_ >= next_event_ns_) return 1;
  // Rounded up, so that the last unit is the one that reaches the event: 2500 ns ahead at 1000 ns
  // a unit gives 3.
  return (next_event_ns_ - now_ns_ + cost - 1) / cost;
}

bool Clock::asked_again_since(uint64_t since_ns) const {
  // With an interrupt call at its default 2000 ns this allows 50000 ns at speed 1 and 25000 ns at
  // speed 2.
  constexpr double kPollLoopCalls = 25;
  return static_cast<double>(now_ns_ - since_ns) <=
         kPollLoopCalls * static_cast<double>(costs_.interrupt_call_ns) / speed_;
}

Clock::EventId Clock::schedule(uint64_t at_ns, std::function<void()> fire) {
  const EventId id = next_id_++;
  events_.push_back(Event{id, at_ns, std::move(fire)});
  next_event_ns_ = std::min(next_event_ns_, at_ns);
  return id;
}

void Clock::cancel(EventId id) {
  std::erase_if(events_, [id](const Event& e) { return e.id == id; });
  recompute_next();
}

void Clock::recompute_next() {
  next_event_ns_ = kNever;
  for (const Event& e : events_) next_event_ns_ = std::min(next_event_ns_, e.at_ns);
}

bool Clock::run_due() {
  bool ran = false;
  while (next_event_ns_ <= now_ns_) {
    // Earliest first, and by scheduling order among equals, so that runs are deterministic.
    auto it = std::min_element(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
      return a.at_ns != b.at_ns ? a.at_ns < b.at_ns : a.id < b.id;
    });
    // The event leaves the list before it runs, because its callback may schedule or cancel others
    // and so move the vector's elements.
    std::function<void()> fire = std::move(it->fire);
    events_.erase(it);
    recompute_next();
    fire();
    ran = true;
  }
  return ran;
}

bool Clock::idle_jump() {
  if (events_.empty()) return false;
  if (next_event_ns_ > now_ns_) now_ns_ = next_event_ns_;
  return true;
}

}  // namespace qim::pc
