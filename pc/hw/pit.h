// The programmable interval timer and the speaker.
//
//   40h  channel 0: fixed at divisor 65536, 1193182/65536 = 18.2065 Hz, raising IRQ 0 (the BIOS tick)
//   42h  channel 2 data: low byte, then high byte of the divisor (after a control word for channel 2)
//   43h  control word: bits 7-6 channel, 5-4 access (3 = low then high), 3-1 mode, 0 BCD
//   61h  system control port B: bit 0 gates channel 2, bit 1 connects it to the speaker
//        (bit 7 belongs to the keyboard controller, which listens on the same port)
//
// The speaker is modelled as a tone log: whenever the audible state changes (on or off, or a new
// divisor while on), the running tone is closed and a new one begins.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/hw/machine.h"

namespace qim::pc {

inline constexpr uint32_t kPitInputHz = 1193182;

struct Tone {
  uint16_t divisor{0};
  double frequency_hz{0};
  uint64_t start_ns{0};
  uint64_t length_ns{0};
};

class Pit {
 public:
  static constexpr uint16_t kChannel0Port = 0x40;
  static constexpr uint16_t kChannel2Port = 0x42;
  static constexpr uint16_t kControlPort = 0x43;
  static constexpr uint16_t kPortB = 0x61;            // system control port B
  static constexpr uint8_t kPortBGate2 = 0x01;        // bit 0: channel 2 counts
  static constexpr uint8_t kPortBSpeakerData = 0x02;  // bit 1: channel 2 drives the speaker
  static constexpr int kIrq = 0;

  explicit Pit(Machine& m);

  // Time of tick number n since boot: ticks are exact multiples of 65536 input clocks.
  static uint64_t tick_time_ns(uint64_t n);
  uint64_t ticks() const { return ticks_; }

  // Tones finished so far, plus the one that is sounding now (with its length up to now).
  std::vector<Tone> tones() const;
  uint8_t port61() const { return port61_; }
  // The frequency the speaker sounds now, 0 when it is silent.
  double sounding_hz() const { return sounding_ ? current_.frequency_hz : 0.0; }

 private:
  void schedule_tick();
  void on_control(uint8_t v);
  void on_channel2(uint8_t v);
  void on_port61(uint8_t v);
  void update_speaker();

  Machine& m_;
  uint64_t ticks_{0};
  uint8_t port61_{0};
  uint16_t ch2_divisor_{0};
  uint16_t ch2_latch_{0};
  bool ch2_expect_high_{false};
  bool ch2_lohi_{true};
  bool sounding_{false};
  Tone current_{};
  std::vector<Tone> log_;
};

}  // namespace qim::pc
