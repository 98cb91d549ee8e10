// Keeps emulated time in step with the wall clock for a run on a display.
//
// The pacer's wait is the one place where a run waits for real time: the front end supplies it (the
// window sleeps; a page yields to the browser until the time has come). Everything else in a run only
// polls, so emulated time alone decides what the programs see.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qim::front {

struct RealTime {
  using Now = std::function<std::chrono::nanoseconds()>;
  using Wait = std::function<void(std::chrono::nanoseconds)>;
  Now now;    // a monotonic wall clock
  Wait wait;  // returns once about that much wall-clock time has passed
};

// The steady clock, with the wait the front end gives.
RealTime steady_time(RealTime::Wait wait);

class Pacer {
 public:
  // Emulated time 0 is the wall clock's now.
  explicit Pacer(RealTime time);

  // Waits until the wall clock has caught up with emulated time `emulated_ns`. When the host has fallen
  // far behind (a busy machine, a debugger), emulated time does not race to catch up: the reference
  // moves instead.
  void pace(uint64_t emulated_ns);

  // How far behind the host may fall before the reference moves.
  static constexpr std::chrono::milliseconds kMaxLag{250};

 private:
  RealTime time_;
  std::chrono::nanoseconds wall_start_{};
};

}  // namespace qim::front
