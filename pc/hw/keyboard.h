// The keyboard controller: scan-code bytes from the host's keys to the guest's INT 09h.
//
//   60h  read: the byte in the output buffer (reading it again gives the same byte); writes are ignored
//   64h  read: status, bit 0 output buffer full, bit 2 system flag, bit 4 keyboard not inhibited;
//        commands written here are ignored
//   61h  write: bit 7 set and then cleared acknowledges the byte (the Pit owns this port, system control
//        port B, and keeps its other bits)
//
// Pacing rule: each byte raises IRQ 1 once, when it enters the output buffer. It leaves the buffer when a
// read of port 60h or the port 61h acknowledge takes it. The next byte enters only when the buffer is
// empty and IRQ 1 is no longer in service at the interrupt controller, that is after the handler's end of
// interrupt. So a resident INT 09h that reads port 60h and then chains to the BIOS finds the same byte in
// the buffer as the BIOS does, and every handler in the chain sees every byte in order; one that swallows
// a key (acknowledge, end of interrupt, no chain) passes on nothing of it. A handler that neither reads
// nor acknowledges the byte holds the keyboard, as on a PC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "pc/hw/keys.h"
#include "pc/hw/machine.h"
#include "pc/hw/pit.h"

namespace qim::pc {

class Keyboard {
 public:
  static constexpr uint16_t kDataPort = 0x60;
  static constexpr uint16_t kStatusPort = 0x64;
  static constexpr uint8_t kAckBit = 0x80;  // in Pit::kPortB
  static constexpr uint8_t kStatusOutputFull = 0x01;
  static constexpr uint8_t kStatusSystemFlag = 0x04;
  static constexpr uint8_t kStatusNotInhibited = 0x10;
  static constexpr int kIrq = 1;

  explicit Keyboard(Machine& m);
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void press(Key key);
  void release(Key key);
  // Modifier makes, the key's make and break, modifier breaks.
  void type(const KeyItem& item);
  void type(Key key, Modifiers mods = {}) { type(KeyItem{key, mods}); }
  // Raw scan-code bytes, for what the key table does not cover.
  void send(std::span<const uint8_t> bytes);

  // Bytes that no one has taken from the output buffer yet, the one waiting in it included.
  size_t pending() const { return queue_.size() + (full_ ? 1 : 0); }
  uint8_t status() const;
  // Acknowledges seen on port 61h since start.
  uint64_t acknowledgements() const { return acks_; }

 private:
  void feed();
  uint8_t read_data();
  void on_port61(uint8_t v);

  Machine& m_;
  std::deque<uint8_t> queue_;
  uint8_t data_{0};
  bool full_{false};
  bool ack_bit_{false};
  uint64_t acks_{0};
};

}  // namespace qim::pc
