/*
 * Keeps a tick event on the machine's clock that raises kIrq and schedules its successor, and
 * turns port writes into a log of speaker tones. The writes set the divisor and gate bits, then
 * update_speaker() compares them with the tone in progress.
 */
#include "pc/hw/pit.h"

namespace qim::pc {

Pit::Pit(Machine& m) : m_(m) {
  m_.on_port_write(kControlPort, [this](uint8_t v) { on_control(v); });
  m_.on_port_write(kChannel2Port, [this](uint8_t v) { on_channel2(v); });
  m_.on_port_write(kPortB, [this](uint8_t v) { on_port61(v); });
  m_.on_port_read(kPortB, [this] { return port61_; });
  schedule_tick();
}

uint64_t Pit::tick_time_ns(uint64_t n) {
  // Each time is computed from the tick count, not added to the last one, so rounding down never
  // accumulates. The product with kNsPerSecond outgrows 64 bits from n = 281475.
  const unsigned __int128 clocks = static_cast<unsigned __int128>(n) * 65536u;
  return static_cast<uint64_t>(clocks * kNsPerSecond / kPitInputHz);
}

void Pit::schedule_tick() {
  m_.clock().schedule(tick_time_ns(ticks_ + 1), [this] {
    ++ticks_;
    m_.pic().raise(kIrq);
    schedule_tick();
  });
}

void Pit::on_control(uint8_t v) {
  if ((v >> 6) != 2) return;  // only channel 2 is programmable here
  const uint8_t access = (v >> 4) & 3;
  if (access == 0) return;  // counter latch: nothing to model for the speaker
  ch2_lohi_ = access == 3;
  ch2_expect_high_ = access == 2;
}

void Pit::on_channel2(uint8_t v) {
  if (ch2_lohi_) {
    // Low byte first: 34h then 12h gives 1234h, and the old divisor holds until the second byte.
    if (!ch2_expect_high_) {
      ch2_latch_ = v;
      ch2_expect_high_ = true;
      return;
    }
    ch2_divisor_ = static_cast<uint16_t>(ch2_latch_ | (v << 8));
    ch2_expect_high_ = false;
  } else if (ch2_expect_high_) {
    ch2_divisor_ = static_cast<uint16_t>(v << 8);
  } else {
    ch2_divisor_ = v;
  }
  update_speaker();
}

void Pit::on_port61(uint8_t v) {
  port61_ = v;
  update_speaker();
}

void Pit::update_speaker() {
  const bool on = (port61_ & (kPortBGate2 | kPortBSpeakerData)) == (kPortBGate2 | kPortBSpeakerData);
  const uint64_t now = m_.clock().now_ns();
  // A changed divisor ends the tone here and the next block starts another at the same instant.
  if (sounding_ && (!on || current_.divisor != ch2_divisor_)) {
    current_.length_ns = now - current_.start_ns;
    log_.push_back(current_);
    sounding_ = false;
  }
  if (on && !sounding_) {
    const uint32_t divisor = ch2_divisor_ == 0 ? 65536u : ch2_divisor_;
    current_ = Tone{ch2_divisor_, static_cast<double>(kPitInputHz) / divisor, now, 0};
    sounding_ = true;
  }
}

std::vector<Tone> Pit::tones() const {
  std::vector<Tone> all = log_;
  if (sounding_) {
    Tone t = current_;
    t.length_ns = m_.clock().now_ns() - t.start_ns;
    all.push_back(t);
  }
  return all;
}

}  // namespace qim::pc
