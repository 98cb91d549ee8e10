// The keyboard from a typed key to a program's INT 16h call: controller, IRQ 1, the INT 09h chain through
// the vector table, the BIOS buffer and shift flags, and the INT 16h functions.
#include "pc/hw/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "front/key_script.h"
#include "pc/bios/bios.h"
#include "pc/bios/data.h"
#include "pc/bios/keyboard.h"
#include "pc/hw/keys.h"
#include "pc/hw/pit.h"

namespace qim::pc {
namespace {

using Words = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

std::string hex(const Words& words) {
  std::string s;
  for (uint16_t w : words) {
    char buf[8];
    std::snprintf(buf, sizeof buf, " %04X", w);
    s += buf;
  }
  return "{" + s + " }";
}

// Types one script item each time the program polls the keyboard and finds nothing, as a front end does.
class TypingHost : public MachineHost {
 public:
  TypingHost(Keyboard& kbd, std::vector<KeyItem> items) : kbd_(kbd), items_(std::move(items)) {}
  bool on_idle(Idle why) override {
    if (why != Idle::KeyPoll) return false;
    ++key_polls;
    if (key_polls <= polls_before_typing || next_ >= items_.size()) return false;
    kbd_.type(items_[next_++]);
    return true;
  }
  bool done() const { return next_ >= items_.size() && kbd_.pending() == 0; }

  int key_polls{0};
  int polls_before_typing{0};

 private:
  Keyboard& kbd_;
  std::vector<KeyItem> items_;
  size_t next_{0};
};

// A PC with the timer, the keyboard controller and the BIOS: enough for keys and waiting.
struct Pc {
  Machine m;
  Pit pit{m};
  Keyboard kbd{m};
  Bios bios{m};

  Regs int16(uint8_t function, uint16_t cx = 0) {
    Regs r;
    r.ax = static_cast<uint16_t>(function << 8);
    r.cx = cx;
    m.int86(0x16, r);
    return r;
  }
  uint8_t bda8(uint16_t off) { return m.read8(bda::kSegment, off); }
  uint16_t bda16(uint16_t off) { return m.read16(bda::kSegment, off); }
  // Takes every key in the buffer through a test function and its take function (01h/00h or 11h/10h).
  Words drain(uint8_t take) {
    Words keys;
    for (Regs r = int16(take + 1); !r.zero(); r = int16(take + 1)) {
      const Regs taken = int16(take);
      EXPECT_EQ(taken.ax, r.ax) << "the test reports the key that the take then returns";
      keys.push_back(taken.ax);
    }
    return keys;
  }
};

std::vector<KeyItem> key_items(std::string_view script) {
  const front::KeyScript parsed = front::parse_key_script(script);
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  std::vector<KeyItem> items;
  for (const front::ScriptItem& item : parsed.items) items.push_back(std::get<KeyItem>(item));
  return items;
}

// Runs a script on a fresh PC whose program tests for a key, takes it when there is one and otherwise
// lets the host type the next item: what each key reads as through function `take`.
Words keys_through(std::string_view script, uint8_t take) {
  Pc pc;
  TypingHost host(pc.kbd, key_items(script));
  pc.m.set_host(&host);
  Words keys;
  for (int guard = 0; guard < 1000; ++guard) {
    const bool finished = host.done();
    const Regs r = pc.int16(take + 1);
    if (r.zero()) {
      if (finished) return keys;
      continue;
    }
    const Regs taken = pc.int16(take);
    EXPECT_EQ(taken.ax, r.ax) << script;
    keys.push_back(taken.ax);
  }
  ADD_FAILURE() << script << ": the program never saw the end of the script";
  return keys;
}

TEST(KeyboardPathTest, KeysReachTheProgramAsThePcTablesSay) {
  struct Case {
    const char* script;
    Words standard;  // through functions 01h/00h
    Words enhanced;  // through functions 11h/10h
  };
  const std::vector<Case> cases = {
      {"{enter}{ctrl+enter}{esc}{bksp}", {0x1C0D, 0x1C0A, 0x011B, 0x0E08}, {0x1C0D, 0x1C0A, 0x011B, 0x0E08}},
      {"{kpenter}{ctrl+kpenter}{shift+kpenter}", {0x1C0D, 0x1C0A, 0x1C0D}, {0xE00D, 0xE00A, 0xE00D}},
      {"{end}{ctrl+end}{ctrl+pgup}", {0x4F00, 0x7500, 0x8400}, {0x4FE0, 0x75E0, 0x84E0}},
      {"{home}{up}{pgup}{left}{right}{down}{pgdn}{del}",
       {0x4700, 0x4800, 0x4900, 0x4B00, 0x4D00, 0x5000, 0x5100, 0x5300},
       {0x47E0, 0x48E0, 0x49E0, 0x4BE0, 0x4DE0, 0x50E0, 0x51E0, 0x53E0}},
      {"{f1}{f10}{shift+f1}{ctrl+f10}{alt+f1}",
       {0x3B00, 0x4400, 0x5400, 0x6700, 0x6800},
       {0x3B00, 0x4400, 0x5400, 0x6700, 0x6800}},
      {"aA{ctrl+a}{alt+a}{shift+a}{alt+1}",
       {0x1E61, 0x1E41, 0x1E01, 0x1E00, 0x1E41, 0x7800},
       {0x1E61, 0x1E41, 0x1E01, 0x1E00, 0x1E41, 0x7800}},
      {"z!{{}~ ",
       {0x2C7A, 0x0221, 0x1A7B, 0x1B7D, 0x297E, 0x3920},
       {0x2C7A, 0x0221, 0x1A7B, 0x1B7D, 0x297E, 0x3920}},
      {"{tab}{shift+tab}{ctrl+bksp}{ctrl+2}{ctrl+6}{ctrl+-}",
       {0x0F09, 0x0F00, 0x0E7F, 0x0300, 0x071E, 0x0C1F},
       {0x0F09, 0x0F00, 0x0E7F, 0x0300, 0x071E, 0x0C1F}},
      // Ctrl outranks Shift, Alt outranks Ctrl; Alt+Enter belongs to the enhanced keyboard.
      {"{ctrl+shift+enter}{alt+ctrl+enter}{alt+enter}{alt+[}", {0x1C0A}, {0x1C0A, 0x1C00, 0x1C00, 0x1A00}},
      // Keys of the enhanced keyboard that the old functions never report.
      {"{f11}{shift+f12}{ctrl+up}{alt+home}{ctrl+tab}{alt+kpenter}x",
       {0x2D78},
       {0x8500, 0x8800, 0x8DE0, 0x9700, 0x9400, 0xA600, 0x2D78}},
      // The keypad: cursor keys, digits under Num Lock, Shift inverting Num Lock.
      {"{kp7}{kp5}{kp.}{numlock}{kp7}{kp5}{kp.}{shift+kp7}{ctrl+kp1}",
       {0x4700, 0x5300, 0x4737, 0x4C35, 0x532E, 0x4700, 0x7500},
       {0x4700, 0x4C00, 0x5300, 0x4737, 0x4C35, 0x532E, 0x4700, 0x7500}},
      {"{kp/}{kp*}{kp-}{kp+}{ctrl+kp/}",
       {0x352F, 0x372A, 0x4A2D, 0x4E2B},
       {0xE02F, 0x372A, 0x4A2D, 0x4E2B, 0x9500}},
      // Caps Lock inverts Shift for letters only.
      {"{capslock}a{shift+a}1{capslock}a",
       {0x1E41, 0x1E61, 0x0231, 0x1E61},
       {0x1E41, 0x1E61, 0x0231, 0x1E61}},
      {"{ins}{shift+ins}", {0x5200, 0x5200}, {0x52E0, 0x52E0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(keys_through(c.script, 0x00)), hex(c.standard)) << c.script << " through functions 01h/00h";
    EXPECT_EQ(hex(keys_through(c.script, 0x10)), hex(c.enhanced)) << c.script << " through functions 11h/10h";
  }
}

// A program's calls (test_key, take_key) ask the functions that the data area's keyboard has: on an
// enhanced one every key comes, in the form of the older functions; without it the older functions drop
// the enhanced keys.
TEST(KeyboardPathTest, AProgramsKeyCallsReportEveryKeyOfAnEnhancedKeyboardInTheOlderForm) {
  const std::string_view script = "{f11}{ctrl+up}{ctrl+left}{kpenter}{kp/}{end}{alt+enter}x";
  for (const bool enhanced : {true, false}) {
    Pc pc;
    pc.m.write8(bda::kSegment, bda::kKeyboardFlags3, enhanced ? bda::kEnhancedKeyboard : 0);
    EXPECT_EQ(enhanced_keyboard(pc.m), enhanced);
    pc.int16(0x05, 0x00E0);  // character 224 typed on the keypad with Alt: a character, not a grey key
    TypingHost host(pc.kbd, key_items(script));
    pc.m.set_host(&host);
    Words keys;
    while (!host.done() || test_key(pc.m)) {
      const std::optional<uint16_t> waiting = test_key(pc.m);
      if (!waiting) continue;
      keys.push_back(take_key(pc.m));
      EXPECT_EQ(keys.back(), *waiting) << "the test reports the key that the take then returns";
    }
    const Words want = enhanced
                           ? Words{0x00E0, 0x8500, 0x8D00, 0x7300, 0x1C0D, 0x352F, 0x4F00, 0x1C00, 0x2D78}
                           : Words{0x00E0, 0x7300, 0x1C0D, 0x352F, 0x4F00, 0x2D78};
    EXPECT_EQ(hex(keys), hex(want)) << (enhanced ? "enhanced keyboard" : "older keyboard");
  }
}

TEST(KeyboardPathTest, KeypadEnterIsTheEnterScanCodeAfterAnE0Prefix) {
  Pc pc;
  pc.kbd.send(Bytes{0xE0});
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kKeyboardFlags3) & 0x02, 0x02) << "the prefix is remembered";
  EXPECT_EQ(pc.bda16(bda::kKeyboardHead), pc.bda16(bda::kKeyboardTail)) << "a prefix alone is no key";
  pc.kbd.send(Bytes{0x1C});
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kKeyboardFlags3) & 0x02, 0) << "and forgotten after the code it qualifies";
  EXPECT_EQ(pc.bda16(bda::kKeyboardBuffer), 0xE00D);
  // A fake shift (E0 2A) from a keyboard that wraps grey keys in them is not a Shift press.
  pc.kbd.send(Bytes{0xE0, 0x9C, 0xE0, 0x2A, 0x1E, 0x9E, 0xE0, 0xAA});
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0);
  EXPECT_EQ(hex(pc.drain(0x10)), hex({0xE00D, 0x1E61}));
}

TEST(KeyboardPathTest, ShiftFlagsFollowMakeAndBreakOfEachModifier) {
  struct Case {
    Key key;
    uint8_t flags;     // 0017h
    uint8_t held;      // 0018h
    uint8_t right;     // 0096h bits 2-3
    uint8_t extended;  // AH of INT 16h function 12h
  };
  const std::vector<Case> cases = {
      {Key::LeftShift, 0x02, 0x00, 0x00, 0x00}, {Key::RightShift, 0x01, 0x00, 0x00, 0x00},
      {Key::LeftCtrl, 0x04, 0x01, 0x00, 0x01},  {Key::RightCtrl, 0x04, 0x00, 0x04, 0x04},
      {Key::LeftAlt, 0x08, 0x02, 0x00, 0x02},   {Key::RightAlt, 0x08, 0x00, 0x08, 0x08},
  };
  for (const Case& c : cases) {
    Pc pc;
    pc.kbd.press(c.key);
    pc.m.safe_point();
    const std::string name(key_name(c.key));
    EXPECT_EQ(pc.bda8(bda::kShiftFlags), c.flags) << name;
    EXPECT_EQ(pc.bda8(bda::kShiftFlags2), c.held) << name;
    EXPECT_EQ(pc.bda8(bda::kKeyboardFlags3) & 0x0C, c.right) << name;
    EXPECT_EQ(pc.int16(0x02).al(), c.flags) << name << ": function 02h";
    const Regs ext = pc.int16(0x12);
    EXPECT_EQ(ext.al(), c.flags) << name << ": function 12h";
    EXPECT_EQ(ext.ah(), c.extended) << name << ": function 12h";
    pc.kbd.release(c.key);
    pc.m.safe_point();
    EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0) << name << " released";
    EXPECT_EQ(pc.bda8(bda::kShiftFlags2), 0) << name << " released";
    EXPECT_EQ(pc.bda8(bda::kKeyboardFlags3) & 0x0E, 0) << name << " released";
    EXPECT_EQ(pc.bda16(bda::kKeyboardHead), pc.bda16(bda::kKeyboardTail)) << name << " is no key by itself";
  }
}

TEST(KeyboardPathTest, CtrlStaysDownWhileEitherCtrlKeyIsHeldAndLocksToggleOnPress) {
  Pc pc;
  pc.kbd.press(Key::LeftCtrl);
  pc.kbd.press(Key::RightCtrl);
  pc.kbd.release(Key::LeftCtrl);
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0x04) << "right Ctrl still held";
  pc.kbd.release(Key::RightCtrl);
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0x00);

  pc.kbd.press(Key::CapsLock);
  pc.kbd.press(Key::CapsLock);  // a repeat while held toggles nothing
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0x40);
  EXPECT_EQ(pc.bda8(bda::kShiftFlags2), 0x40) << "Caps Lock held";
  EXPECT_EQ(pc.bda8(bda::kKeyboardLeds), 0x04);
  pc.kbd.release(Key::CapsLock);
  pc.kbd.type(Key::NumLock);
  pc.kbd.type(Key::Insert);
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0x40 | 0x20 | 0x80) << "Caps Lock, Num Lock and Insert on";
  EXPECT_EQ(pc.bda8(bda::kShiftFlags2), 0x00);
  pc.kbd.type(Key::CapsLock);
  pc.kbd.type(Key::Insert);
  pc.m.safe_point();
  EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0x20);
  EXPECT_EQ(pc.bda8(bda::kKeyboardLeds), 0x02);
}

TEST(KeyboardPathTest, AltWithKeypadDigitsEntersACharacterCode) {
  Pc pc;
  pc.kbd.press(Key::LeftAlt);
  for (Key digit : {Key::Kp2, Key::Kp2, Key::Kp5}) pc.kbd.type(digit);
  pc.kbd.release(Key::LeftAlt);
  pc.kbd.type(Key::A, {.alt = true});  // Alt alone after it starts afresh
  pc.m.safe_point();
  EXPECT_EQ(hex(pc.drain(0x00)), hex({0x00E1, 0x1E00})) << "225 = E1h, with scan code 0";
}

TEST(KeyboardPathTest, BufferHoldsFifteenKeysAndDropsTheSixteenth) {
  Pc pc;
  const std::string letters = "abcdefghijklmnop";
  for (char c : letters) pc.kbd.type(*key_for_char(c));
  pc.m.safe_point();
  EXPECT_EQ(pc.kbd.pending(), 0u) << "every byte was taken, the last key among them";
  EXPECT_EQ(pc.bda16(bda::kKeyboardHead), bda::kKeyboardBuffer);
  EXPECT_EQ(pc.bda16(bda::kKeyboardTail), bda::kKeyboardBuffer + 30) << "one word stays free";
  EXPECT_EQ(pc.int16(0x05, 0x1E61).al(), 1) << "function 05h on a full buffer";

  Words got = pc.drain(0x00);
  ASSERT_EQ(got.size(), 15u) << hex(got);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i] & 0xFF, letters[i]) << "key " << i;

  // The ring goes on past its end, for typed keys and for keys stored by function 05h alike.
  pc.kbd.type(Key::X);
  pc.kbd.type(Key::Y);
  EXPECT_EQ(pc.int16(0x05, 0x2C7A).al(), 0);
  EXPECT_EQ(pc.bda16(bda::kKeyboardTail), bda::kKeyboardBuffer + 4) << "the tail wrapped to the start";
  EXPECT_EQ(hex(pc.drain(0x00)), hex({0x2D78, 0x1579, 0x2C7A}));
}

TEST(KeyboardPathTest, KeyTestOnAnEmptyBufferReturnsAtOnceAndLeavesItEmpty) {
  Pc pc;
  TypingHost host(pc.kbd, {});
  pc.m.set_host(&host);
  const uint16_t head = pc.bda16(bda::kKeyboardHead);
  for (uint8_t function : {0x01, 0x11}) {
    Regs r;
    r.ax = static_cast<uint16_t>(function << 8);
    const uint64_t before_ns = pc.m.clock().now_ns();
    const int polls = host.key_polls;
    pc.m.int86(0x16, r);
    EXPECT_TRUE(r.zero()) << "function " << int{function};
    EXPECT_EQ(host.key_polls, polls + 1) << "a poll that found nothing tells the host once";
    EXPECT_LE(pc.m.clock().now_ns(), std::max(before_ns, Pit::tick_time_ns(pc.pit.ticks() + 1)))
        << "no waiting beyond the next event";
    EXPECT_EQ(pc.bda16(bda::kKeyboardHead), head);
    EXPECT_EQ(pc.bda16(bda::kKeyboardTail), head);
  }
}

TEST(KeyboardPathTest, WaitingForAKeyLetsTheClockTickUntilOneIsTyped) {
  Pc pc;
  TypingHost host(pc.kbd, key_items("{ctrl+end}"));
  host.polls_before_typing = 3;
  pc.m.set_host(&host);
  Regs r;
  r.ax = 0x0000;
  pc.m.int86(0x16, r);
  EXPECT_EQ(r.ax, 0x7500);
  EXPECT_EQ(pc.bios.timer().ticks(), 3u) << "IRQ 0 was served during the wait, one tick per empty poll";
  EXPECT_TRUE(r.interrupts()) << "the caller's interrupt flag comes back";
}

// A resident handler in the manner of a hotkey: reads port 60h itself, swallows Enter with Ctrl alone
// (acknowledge, end of interrupt, no chain) and chains every other byte to the BIOS.
TEST(KeyboardPathTest, HookedInt09SwallowsItsHotkeyAndChainsEveryOtherByte) {
  Pc pc;
  const FarPtr bios09 = pc.m.vector(0x09);
  const FarPtr hook{0x5000, 0x0100};
  Bytes seen;
  int swallowed = 0;
  pc.m.add_callback(hook, "hotkey hook", [&](Regs&) {
    pc.m.sti();
    const uint8_t code = pc.m.in8(0x60);
    seen.push_back(code);
    if (code == 0x1C) {
      Regs s;
      s.ax = 0x0200;
      pc.m.int86(0x16, s);
      if ((s.al() & 0x0F) == 0x04) {
        const uint8_t b = pc.m.in8(0x61);
        pc.m.out8(0x61, b | 0x80);
        pc.m.out8(0x61, b);
        pc.m.cli();
        pc.m.out8(0x20, 0x20);
        ++swallowed;
        return Return::Iret;
      }
    }
    return pc.m.jump(bios09);
  });
  pc.m.set_vector(0x09, hook);

  const std::vector<KeyItem> items =
      key_items("{ctrl+enter}a{ctrl+shift+enter}{enter}{ctrl+kpenter}{alt+ctrl+enter}b");
  Bytes sent;
  for (const KeyItem& item : items) {
    const Bytes bytes = key_bytes(item);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    pc.kbd.type(item);
  }
  pc.m.safe_point();
  EXPECT_EQ(seen, sent) << "the hook saw every byte once, in order";
  EXPECT_EQ(swallowed, 2) << "Ctrl+Enter and Ctrl+keypad Enter";
  EXPECT_EQ(pc.kbd.acknowledgements(), sent.size()) << "each byte acknowledged once, by the hook or the BIOS";
  EXPECT_EQ(pc.kbd.pending(), 0u);
  EXPECT_EQ(pc.m.pic().in_service(), 0);
  EXPECT_EQ(pc.bda8(bda::kShiftFlags), 0) << "the breaks of the swallowed keys' modifiers reached the BIOS";
  EXPECT_EQ(hex(pc.drain(0x10)), hex({0x1E61, 0x1C0A, 0x1C0D, 0x1C00, 0x3062}))
      << "the BIOS never saw the swallowed keys; the others reach the program unchanged";
}

// The controller alone: one IRQ per byte, the byte stays readable until the next one enters, and the next
// one waits for the end of interrupt.
TEST(KeyboardControllerTest, EachByteIsOneIrqAndTheNextWaitsForTheEndOfInterrupt) {
  Machine m;
  Keyboard kbd(m);
  struct Seen {
    uint8_t status_before;
    uint8_t first_read;
    uint8_t second_read;
    uint8_t status_after;
  };
  std::vector<Seen> seen;
  bool send_eoi = false;
  bool read_port = true;
  m.set_vector(0x09, m.add_rom_callback("recorder", [&](Regs&) {
    Seen s{m.in8(0x64), 0, 0, 0};
    if (read_port) {
      s.first_read = m.in8(0x60);
      s.second_read = m.in8(0x60);
    } else {
      m.out8(0x61, 0x80);  // no Pit here: nothing to keep of the port's other bits
      m.out8(0x61, 0x00);
    }
    s.status_after = m.in8(0x64);
    seen.push_back(s);
    if (send_eoi) m.out8(0x20, 0x20);
    return Return::Iret;
  }));

  kbd.send(Bytes{0x1E, 0x9E, 0x30});
  m.safe_point();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status_before & 0x01, 0x01) << "output buffer full on entry";
  EXPECT_EQ(seen[0].first_read, 0x1E);
  EXPECT_EQ(seen[0].second_read, 0x1E) << "a second read in the same interrupt gets the same byte";
  EXPECT_EQ(seen[0].status_after & 0x01, 0x00);
  EXPECT_EQ(kbd.pending(), 2u) << "the next byte waits: IRQ 1 is still in service";

  send_eoi = true;
  m.out8(0x20, 0x20);  // the end of interrupt the first call left out
  ASSERT_EQ(seen.size(), 3u) << "the end of interrupt let the next byte through, and its handler's the last";
  EXPECT_EQ(seen[1].first_read, 0x9E);
  EXPECT_EQ(seen[2].first_read, 0x30);
  EXPECT_EQ(kbd.pending(), 0u);

  // A handler that only acknowledges, through port 61h bit 7, frees the buffer as a read does.
  read_port = false;
  kbd.send(Bytes{0x1F, 0x9F});
  m.safe_point();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].status_after & 0x01, 0x00);
  EXPECT_EQ(kbd.acknowledgements(), 2u);
  EXPECT_EQ(kbd.pending(), 0u);
}

}  // namespace
}  // namespace qim::pc
