// Emulated time.
//
// Programs see only this clock: the BIOS tick count, the DOS time of day and the PIT all follow it. Time
// moves for two reasons only:
//  - work that takes time on a PC is charged through one cost table (charge());
//  - a poll that finds nothing new lets the clock jump to the next scheduled event (idle_jump()).
// Headless runs are therefore as fast as the host allows and give the same result every time; the window
// front end paces the same clock against the wall clock instead.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace qim::pc {

inline constexpr uint64_t kNsPerSecond = 1'000'000'000;

// What work costs, in nanoseconds of emulated time at speed 1. The DAC figure makes a 64-step fade of 16
// registers last half a second (64 x 16 x 488281 ns); the video figure makes one 38400-byte plane copy
// last about 58 ms, so a picture written plane by plane builds up visibly in four steps.
struct CostTable {
  uint64_t dac_register_ns{488'281};
  uint64_t video_byte_ns{1'500};
  uint64_t interrupt_call_ns{2'000};
  uint64_t disk_byte_ns{500};
  uint64_t port_access_ns{1'000};
};

enum class Work { DacRegister, VideoByte, InterruptCall, DiskByte, PortAccess };

class Clock {
 public:
  using EventId = uint64_t;
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

  uint64_t now_ns() const { return now_ns_; }

  // Speed 2 halves every cost; 0.5 doubles them. Waiting is not affected.
  void set_speed(double speed);
  double speed() const { return speed_; }
  const CostTable& costs() const { return costs_; }
  void set_costs(const CostTable& costs) { costs_ = costs; }

  // Inline with an exact whole-number path at speed 1: the machine charges every byte it moves.
  void charge(Work work, uint64_t units = 1) {
    const uint64_t ns = unit_cost_ns(work) * units;
    if (speed_ == 1.0) {
      now_ns_ += ns;
    } else {
      charge_scaled(ns);
    }
  }
  // How many units of `work`, charged one at a time, make the next event due: at least 1 (the one that
  // reaches it, or the first when it is due already); kNever when the work costs nothing or nothing
  // is scheduled. Block work that charges no more than this leaves every event between two units.
  uint64_t units_until_due(Work work) const;
  // Whether no more than a few interrupt calls' worth of work has passed since `since_ns`: a poll made
  // then and one made now are the same question asked over and over, the program waiting for an answer.
  // A poll made after real work in between (a frame drawn, a palette written) is a single look.
  bool asked_again_since(uint64_t since_ns) const;
  void advance_ns(uint64_t ns) { now_ns_ += ns; }

  // One-shot events; a periodic device reschedules itself from its callback. Callbacks run at a safe point
  // and must not call guest code: they raise interrupt lines, queue scan codes, capture frames.
  EventId schedule(uint64_t at_ns, std::function<void()> fire);
  void cancel(EventId id);
  uint64_t next_event_ns() const { return next_event_ns_; }
  bool has_events() const { return !events_.empty(); }

  // Runs every event that is due; returns whether any ran.
  bool run_due();
  // Moves the clock to the next event, if it lies in the future. Returns false when nothing is scheduled.
  bool idle_jump();

 private:
  struct Event {
    EventId id{0};
    uint64_t at_ns{0};
    std::function<void()> fire;
  };
  void recompute_next();
  uint64_t unit_cost_ns(Work work) const {
    switch (work) {
      case Work::DacRegister:
        return costs_.dac_register_ns;
      case Work::VideoByte:
        return costs_.video_byte_ns;
      case Work::InterruptCall:
        return costs_.interrupt_call_ns;
      case Work::DiskByte:
        return costs_.disk_byte_ns;
      case Work::PortAccess:
        return costs_.port_access_ns;
    }
    return 0;
  }
  void charge_scaled(uint64_t ns_at_speed_1);

  uint64_t now_ns_{0};
  double speed_{1.0};
  CostTable costs_{};
  EventId next_id_{1};
  std::vector<Event> events_;
  uint64_t next_event_ns_{kNever};
};

}  // namespace qim::pc
