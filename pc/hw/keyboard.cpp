#include "pc/hw/keyboard.h"

namespace qim::pc {

Keyboard::Keyboard(Machine& m) : m_(m) {
  m_.on_port_read(kDataPort, [this] { return read_data(); });
  m_.on_port_read(kStatusPort, [this] { return status(); });
  m_.on_port_write(Pit::kPortB, [this](uint8_t v) { on_port61(v); });
  // The next byte may follow once the handler's end of interrupt has taken IRQ 1 out of service.
  m_.pic().on_end_of_interrupt(kIrq, [this] { feed(); });
}

void Keyboard::press(Key key) {
  send(make_bytes(key));
}
void Keyboard::release(Key key) {
  send(break_bytes(key));
}
void Keyboard::type(const KeyItem& item) {
  send(key_bytes(item));
}

void Keyboard::send(std::span<const uint8_t> bytes) {
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  feed();
}

uint8_t Keyboard::status() const {
  return static_cast<uint8_t>(kStatusSystemFlag | kStatusNotInhibited | (full_ ? kStatusOutputFull : 0));
}

void Keyboard::feed() {
  if (full_ || queue_.empty()) return;
  if (m_.pic().in_service() & (1u << kIrq)) return;
  data_ = queue_.front();
  queue_.pop_front();
  full_ = true;
  m_.pic().raise(kIrq);
}

uint8_t Keyboard::read_data() {
  const uint8_t v = data_;
  full_ = false;
  // Polled outside the interrupt (IRQ 1 not in service) the next byte is there for the next read.
  feed();
  return v;
}

void Keyboard::on_port61(uint8_t v) {
  const bool bit = (v & kAckBit) != 0;
  if (ack_bit_ && !bit) {
    ++acks_;
    full_ = false;
    feed();
  }
  ack_bit_ = bit;
}

}  // namespace qim::pc
