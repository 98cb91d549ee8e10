// The BIOS keyboard: INT 09h (IRQ 1) turns scan codes into keys in the type-ahead buffer, INT 16h hands
// them to programs.
//
// All state lives in the BIOS data area, where a resident program may read it:
//   0017h  shift flags: bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt, 4 Scroll Lock, 5 Num Lock,
//          6 Caps Lock, 7 Insert (on/off states of the toggles)
//   0018h  keys held: bit 0 left Ctrl, 1 left Alt, 4 Scroll Lock, 5 Num Lock, 6 Caps Lock, 7 Insert
//   0019h  Alt + keypad digits typed so far
//   001Ah  head, 001Ch tail: offsets in segment 0040h of the next key to take and of the next free word
//   001Eh  the buffer, 16 words (one always stays free, so 15 keys fit); 0080h/0082h its start and end
//   0096h  bit 1 the last byte was an E0 prefix, bit 2 right Ctrl held, bit 3 right Alt held,
//          bit 4 a 101/102-key keyboard is present
//   0097h  keyboard LEDs: bit 0 Scroll Lock, 1 Num Lock, 2 Caps Lock
//
// Buffer words are low byte character, high byte scan code, stored in the form of the enhanced functions
// 10h/11h. Grey keys carry E0h as their character (End: 4FE0h) and keypad Enter and keypad / carry E0h
// as their scan code (E00Dh); keys that only the enhanced functions report carry F0h as their character
// (Alt+Enter: 1CF0h). Functions 10h/11h turn F0h into 00h. Functions 00h/01h, the older interface, turn
// E0h scan codes into 1Ch or 35h and E0h characters into 00h, and drop the keys of the enhanced
// keyboard (F0h characters, scan codes above 84h: F11, F12, Alt or Ctrl with grey keys ...).
//
// INT 09h acknowledges every byte through port 61h bit 7 and ends with the end of interrupt on port 20h.
// A key that finds the buffer full is dropped without a sound. Print Screen, SysRq, Ctrl+Break, Pause and
// Ctrl+Alt+Del do nothing.
//
// INT 16h functions (all return by RETF 2, so ZF reaches the caller):
//   00h/10h  wait for a key and take it: AX = the key
//   01h/11h  test: ZF = 1 when no key waits, else ZF = 0 and AX = the key, which stays in the buffer
//   02h      AL = shift flags (0017h)
//   05h      store CX as a key: AL = 0, or 1 when the buffer is full
//   12h      AL = shift flags, AH = bit 0 left Ctrl, 1 left Alt, 2 right Ctrl, 3 right Alt, 4 Scroll Lock,
//            5 Num Lock, 6 Caps Lock held, 7 SysRq held
// Waiting and a test that finds nothing both count as a keyboard poll (Machine::idle): the host may type
// the next key, or time moves on to the next event. With neither a host nor a timer that is a machine
// fault, since nothing could ever end the wait.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/hw/machine.h"

namespace qim::pc {

class BiosKeyboard {
 public:
  // Sets up the buffer and flags in the data area and points INT 09h and INT 16h at the handlers.
  explicit BiosKeyboard(Machine& m);
  BiosKeyboard(const BiosKeyboard&) = delete;
  BiosKeyboard& operator=(const BiosKeyboard&) = delete;

  FarPtr int09() const { return int09_; }
  FarPtr int16() const { return int16_; }

  // A buffer word as function 10h (enhanced) or 00h reports it; nullopt when 00h drops it.
  static std::optional<uint16_t> as_reported(uint16_t word, bool enhanced);
  // A key as 10h/11h report it, in the form that 00h/01h give the same key: a grey key's E0h character
  // as 00h, the E0h scan code of keypad Enter and keypad / as 1Ch and 35h. A key that only the enhanced
  // functions report keeps its scan code, with character 00h.
  static uint16_t in_older_form(uint16_t key);

 private:
  Return on_int09(Regs& r);
  Return on_int16(Regs& r);
  void scan_code(uint8_t code);
  void modifier(uint8_t scan, bool extended, bool released);
  void toggle(uint8_t scan, bool released);
  void key_make(uint8_t scan, bool extended);
  bool put(uint16_t word);
  std::optional<uint16_t> next(bool enhanced, bool take);

  Machine& m_;
  FarPtr int09_{};
  FarPtr int16_{};
  std::optional<uint64_t> empty_poll_ns_;  // when 01h/11h last found no key
};

// A program's keyboard calls: INT 16h through the vector table, so resident wrappers see them. On a
// keyboard that the data area reports as enhanced (0096h bit 4) they ask the enhanced functions, 11h to
// test and 10h to take, which report every key it has (F11, F12, Ctrl or Alt with the grey keys, Alt+Enter
// ...); otherwise 01h and 00h. Either way the key comes in the older functions' form (in_older_form), so
// a key that both report reads the same, character and scan code, to the program.
bool enhanced_keyboard(Machine& m);
// The key that waits, left in the buffer; nullopt when none does. Never waits.
std::optional<uint16_t> test_key(Machine& m);
// Waits for a key and takes it.
uint16_t take_key(Machine& m);

}  // namespace qim::pc
