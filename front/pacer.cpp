/*
 * Holds emulated time to the wall clock by waiting when it runs ahead.
 */
#include "front/pacer.h"

#include <utility>

namespace qim::front {

RealTime steady_time(RealTime::Wait wait) {
  return RealTime{[] {
                    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch());
                  },
                  std::move(wait)};
}

Pacer::Pacer(RealTime time) : time_(std::move(time)), wall_start_(time_.now()) {}

void Pacer::pace(uint64_t emulated_ns) {
  const auto emulated = std::chrono::nanoseconds(emulated_ns);
  const auto target = wall_start_ + emulated;
  const auto now = time_.now();
  if (target > now) {
    time_.wait(target - now);
  } else if (now - target > kMaxLag) {
    // With 1000 ms emulated and 1400 ms elapsed, the lag of 400 ms exceeds 250, so the start moves
    // 400 ms later.
    wall_start_ = now - emulated;
  }
}

}  // namespace qim::front
