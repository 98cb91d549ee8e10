#include "pc/hw/keyboard.h"

namespace qim::pc {

namespace {
constexpr uint16_t kPortData = 0x60;
constexpr uint16_t kPortSystemB = 0x61;
constexpr uint16_t kPortStatus = 0x64;
constexpr uint16_t kPortPicCommand = 0x20;
constexpr int kIrqKeyboard = 1;
constexpr uint8_t kAckBit = 0x80;
constexpr uint8_t kStatusOutputFull = 0x01;
constexpr uint8_t kStatusSystemFlag = 0x04;
constexpr uint8_t kStatusNotInhibited = 0x10;
}  // namespace

Keyboard::Keyboard(Machine& m) : m_(m) {
  m_.on_port_read(kPortData, [this] { return read_data(); });
  m_.on_port_read(kPortStatus, [this] { return status(); });
  m_.on_port_write(kPortSystemB, [this](uint8_t v) { on_port61(v); });
  // Listening after the interrupt controller's own writer: by now an end of interrupt has taken IRQ 1 out
  // of service, and the next byte may follow.
  m_.on_port_write(kPortPicCommand, [this](uint8_t) { feed(); });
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
  if (m_.pic_in_service() & (1u << kIrqKeyboard)) return;
  data_ = queue_.front();
  queue_.pop_front();
  full_ = true;
  m_.raise_irq(kIrqKeyboard);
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
