/*
 * Checks the emulated PC from the bottom up: memory addressing, software interrupts and chained
 * handlers, hardware interrupts, the timer and speaker, and block moves and fills. Handlers are
 * C++ callbacks placed at segment:offset addresses and reached through the vector table in
 * emulated RAM; the Return value each gives back decides what is popped from the emulated stack. A
 * raised IRQ waits until the machine reaches a safe point with interrupts on, and a handler must
 * send the end of interrupt before the same IRQ can come again. The block tests run two identical
 * machines, one with the fast call and one with single accesses, and compare everything
 * afterwards.
 */
#include "pc/hw/machine.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/hw/pit.h"
#include "pc/hw/vga.h"

namespace qim::pc {
namespace {

class MachineTest : public ::testing::Test {
 protected:
  Machine m;
};

TEST_F(MachineTest, MemoryWrapsWithinSegmentAndOneMebibyte) {
  m.write16(0x1000, 0xFFFF, 0xBEEF);
  EXPECT_EQ(m.read8(0x1000, 0xFFFF), 0xEF);
  EXPECT_EQ(m.read8(0x1000, 0x0000), 0xBE) << "the high byte of a word at FFFFh wraps to offset 0";
  m.write8(0xFFFF, 0x0010, 0x5A);  // FFFF:0010 is linear 100000h, which wraps to 0 without A20
  EXPECT_EQ(m.read8(0, 0), 0x5A);
  std::vector<uint8_t> block(300, 0x11);
  m.write_block(0x2000, 0xFF00, block);
  // 300 bytes from FF00h: 256 of them reach FFFFh and the other 44 land at offsets 0 to 2Bh, so
  // 2Ch is the first byte left untouched.
  EXPECT_EQ(m.read8(0x2000, 0x002B), 0x11);
  EXPECT_EQ(m.read8(0x2000, 0x002C), 0x00) << "a block that runs past FFFFh continues at offset 0";
}

TEST_F(MachineTest, InterruptGoesThroughTheVectorTableInRam) {
  int calls = 0;
  m.add_callback({0x1234, 0x0010}, "test handler", [&](Regs& r) {
    ++calls;
    EXPECT_EQ(r.cs, 0x1234) << "a handler runs with CS set to its own segment";
    EXPECT_FALSE(r.interrupts()) << "INT clears the interrupt flag";
    r.ax = 0x4242;
    r.set_carry(true);
    // RETF 2 takes IP and CS from the stack and discards the flags word that INT pushed, which is
    // why the carry set above reaches the caller.
    return Return::Retf2;
  });
  // Hook by writing the table directly, as a program may.
  m.write16(0, 0x60 * 4, 0x0010);
  // An entry is four bytes, offset word first: vector 60h has its offset at 0180h and its segment
  // at 0182h.
  m.write16(0, 0x60 * 4 + 2, 0x1234);
  Regs r;
  r.ax = 1;
  const uint16_t sp = m.cpu().sp;
  m.int86(0x60, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.ax, 0x4242);
  EXPECT_TRUE(r.carry()) << "RETF 2 hands the handler's flags back";
  EXPECT_TRUE(r.interrupts()) << "but the caller's interrupt flag";
  EXPECT_EQ(m.cpu().sp, sp);
}

TEST_F(MachineTest, IretRestoresTheCallersFlags) {
  m.set_vector(0x61, m.add_rom_callback("iret", [](Regs& r) {
    r.set_carry(true);
    // IRET pops the flags that INT pushed, so the carry set here is lost on return.
    return Return::Iret;
  }));
  Regs r;
  m.int86(0x61, r);
  EXPECT_FALSE(r.carry());
}

TEST_F(MachineTest, RetfLeavesTheFlagsWordOnTheStack) {
  m.set_vector(0x25, m.add_rom_callback("disk", [](Regs&) { return Return::Retf; }));
  const uint16_t sp = m.cpu().sp;
  m.interrupt(0x25);
  // A far return pops only IP and CS. The flags word stays, SP is two lower than before the call,
  // and the caller has to remove it, as the pop below does.
  EXPECT_EQ(m.cpu().sp, sp - 2);
  EXPECT_EQ(m.pop16() & kFlagInterrupt, kFlagInterrupt) << "the flags pushed by INT are still there";
}

TEST_F(MachineTest, JumpToAnAddressWithoutCodeIsAFault) {
  // The vector points at an address where no callback was registered; the fault has to name that
  // address.
  m.set_vector(0x62, {0x5000, 0x0000});
  try {
    m.interrupt(0x62);
    FAIL() << "expected a machine fault";
  } catch (const MachineFault& f) {
    EXPECT_NE(std::string(f.what()).find("5000:0000"), std::string::npos) << f.what();
  }
  Regs r;
  EXPECT_THROW(m.int86(0x33, r), MachineFault) << "an interrupt that no one provides is reported";
}

TEST_F(MachineTest, ChainingByJumpAndByCallReachesTheOldHandler) {
  std::vector<std::string> order;
  const FarPtr old_handler = m.add_rom_callback("old", [&](Regs& r) {
    order.push_back("old");
    r.bx = 7;
    return Return::Iret;
  });
  m.set_vector(0x70, old_handler);
  // A hook that calls the old handler as an interrupt, then jumps to it a second time.
  const FarPtr saved = m.vector(0x70);
  m.add_callback({0x3000, 0}, "hook", [&](Regs& r) {
    order.push_back("hook");
    // Builds an interrupt frame for the old handler, whose IRET then comes back here, so the hook
    // can go on.
    m.call_as_interrupt(saved);
    EXPECT_EQ(r.cs, 0x3000) << "after the call the hook runs in its own segment again";
    order.push_back("hook again");
    // A jump pushes no frame: the old handler's IRET uses the frame made for the hook and returns
    // straight to the caller. That is why the order ends in "old" and SP still balances.
    return m.jump(saved);
  });
  m.set_vector(0x70, {0x3000, 0});
  Regs r;
  const uint16_t sp = m.cpu().sp;
  m.int86(0x70, r);
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "old", "hook again", "old"}));
  EXPECT_EQ(r.bx, 7);
  EXPECT_EQ(m.cpu().sp, sp);
}

class PicTest : public ::testing::Test {
 protected:
  PicTest() {
    // Installed for every test of the fixture; some replace it or hook in front of it. Clearing
    // send_eoi leaves IRQ 1 in service after the handler returns.
    m.set_vector(0x09, m.add_rom_callback("irq1", [this](Regs& r) {
      ++irq1_calls;
      r.ax = 0xDEAD;  // clobbered on purpose: delivery must give the program its registers back
      if (send_eoi) m.out8(0x20, 0x20);
      return Return::Iret;
    }));
  }
  Machine m;
  int irq1_calls{0};
  bool send_eoi{true};
};

TEST_F(PicTest, IrqIsDeliveredAtTheNextSafePointWhenInterruptsAreOn) {
  m.cpu().ax = 0x1111;
  m.pic().raise(1);
  // The read is there only to give the machine a safe point at which the raised IRQ can be
  // delivered; its value does not matter.
  m.read8(0, 0);
  EXPECT_EQ(irq1_calls, 1);
  EXPECT_EQ(m.cpu().ax, 0x1111);
}

TEST_F(PicTest, CheckingModeReportsTheRegistersAHandlerDidNotHandBack) {
  // Without this mode the clobbered AX is put back silently, as the test above shows; with it the
  // difference becomes a fault that gives both values.
  m.set_interrupt_check(true);
  m.cpu().ax = 0x1111;
  m.pic().raise(1);
  try {
    m.read8(0, 0);
    FAIL() << "a handler that clobbers AX must be reported in checking mode";
  } catch (const MachineFault& f) {
    EXPECT_NE(std::string(f.what()).find("AX=DEAD (was 1111)"), std::string::npos) << f.what();
  }
}

TEST_F(PicTest, CheckingModeLetsAHandlerThatRestoresEverythingThrough) {
  m.set_interrupt_check(true);
  // Pushes and pops around a stack switch, as a pop-up does: what it found comes back.
  m.set_vector(0x09, m.add_rom_callback("careful irq1", [this](Regs& r) {
    m.push16(r.ax);
    m.push16(r.ss);
    m.push16(r.sp);
    // SS and SP are kept in locals as well, since the saved copies lie on the old stack and cannot
    // be popped until SS:SP points there again.
    const uint16_t ss = r.ss;
    const uint16_t sp = r.sp;
    r.ss = 0x5000;
    r.sp = 0x0100;
    r.ax = 0x2222;
    m.push16(r.ax);
    r.ss = ss;
    r.sp = sp;
    // The popped value is SP as it was before its own push, which is also where the pop leaves it.
    // With SP at 0200h on entry, AX goes to 01FEh, SS to 01FCh and the value 01FCh to 01FAh;
    // popping it gives 01FCh, where SS is next.
    r.sp = m.pop16();
    r.ss = m.pop16();
    r.ax = m.pop16();
    ++irq1_calls;
    m.out8(0x20, 0x20);
    return Return::Iret;
  }));
  m.cpu().ax = 0x1111;
  const Regs before = m.cpu();
  m.pic().raise(1);
  m.read8(0, 0);
  EXPECT_EQ(irq1_calls, 1);
  EXPECT_EQ(m.cpu().ax, before.ax);
  EXPECT_EQ(m.cpu().sp, before.sp);

  // A handler that leaves a word on the interrupted stack (its return frame moved down by one word).
  m.set_vector(0x09, m.add_rom_callback("sloppy irq1", [this](Regs&) {
    m.out8(0x20, 0x20);
    const uint16_t ip = m.pop16();
    const uint16_t cs = m.pop16();
    const uint16_t flags = m.pop16();
    // The extra word goes below the interrupted stack's top and the frame is rebuilt under it in
    // reverse order of the pops. IRET therefore returns to the right place with the right flags,
    // but SP ends two too low.
    m.push16(0);
    m.push16(flags);
    m.push16(cs);
    m.push16(ip);
    return Return::Iret;
  }));
  m.pic().raise(1);
  try {
    m.read8(0, 0);
    FAIL() << "a handler that leaves SP low must be reported";
  } catch (const MachineFault& f) {
    EXPECT_NE(std::string(f.what()).find("SP="), std::string::npos) << f.what();
  }
}

TEST_F(PicTest, ClearedInterruptFlagHoldsTheRequestUntilSti) {
  m.cli();
  m.pic().raise(1);
  m.read8(0, 0);
  EXPECT_EQ(irq1_calls, 0);
  // Setting the flag is itself enough to deliver the waiting request; no memory access follows
  // before the count is checked.
  m.sti();
  EXPECT_EQ(irq1_calls, 1);
}

TEST_F(PicTest, EndOfInterruptGatesTheNextRequest) {
  send_eoi = false;
  m.pic().raise(1);
  m.read8(0, 0);
  EXPECT_EQ(irq1_calls, 1);
  m.pic().raise(1);
  m.read8(0, 0);
  EXPECT_EQ(irq1_calls, 1) << "IRQ 1 is still in service: the second request waits";
  // One bit per IRQ line: bit 1 is IRQ 1.
  EXPECT_EQ(m.pic().in_service(), 0x02);
  // The second delivery happens inside this port write. Its handler sends no end of interrupt
  // either, so IRQ 1 is in service again when the test ends.
  m.out8(0x20, 0x20);
  EXPECT_EQ(irq1_calls, 2) << "the end of interrupt lets the waiting request through";
}

TEST_F(PicTest, HookedVectorSeesTheIrqAndChains) {
  const FarPtr old = m.vector(0x09);
  int hook_calls = 0;
  m.add_callback({0x4000, 0x0020}, "hook", [&](Regs&) {
    ++hook_calls;
    // The hook sends no end of interrupt and does not return by itself; the old handler does both
    // for it.
    return m.jump(old);
  });
  m.set_vector(0x09, {0x4000, 0x0020});
  m.pic().raise(1);
  m.safe_point();
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(irq1_calls, 1);
}

TEST(PitTest, TickRateOverAMinuteOfEmulatedTime) {
  Machine m;
  Pit pit(m);
  int ticks = 0;
  m.set_vector(0x08, m.add_rom_callback("tick", [&](Regs&) {
    ++ticks;
    // Without the end of interrupt IRQ 0 would stay in service and the count would stop at the
    // first tick.
    m.out8(0x20, 0x20);
    return Return::Iret;
  }));
  while (Pit::tick_time_ns(pit.ticks() + 1) <= 60 * kNsPerSecond) m.idle(Idle::ClockPoll);
  // 60 s x 1193182 / 65536 = 1092.4 ticks.
  EXPECT_EQ(ticks, 1092);
  // The timer's own count and the handler's agree, so no tick was lost on the way through the
  // interrupt controller.
  EXPECT_EQ(pit.ticks(), 1092u);
}

TEST(PitTest, ToneLogFollowsThePitProgramme) {
  Machine m;
  Pit pit(m);
  m.out8(0x21, 0x01);  // mask the timer: this test has no tick handler
  auto tone = [&](uint32_t hz, uint64_t ns) {
    // The integer division matters to the checks below: 1190000 / 440 is 2704, sent as 90h and
    // then 0Ah. The timer's real clock of 1193182 Hz makes that about 441.3 Hz, not 440.
    const uint16_t divisor = static_cast<uint16_t>(1190000 / hz);
    // Selects channel 2, low byte then high byte, square wave; the two writes to port 42h must
    // follow in that order.
    m.out8(0x43, 0xB6);
    m.out8(0x42, static_cast<uint8_t>(divisor));
    m.out8(0x42, static_cast<uint8_t>(divisor >> 8));
    // Bits 0 and 1 open the timer gate and the speaker; the other bits of the port are kept.
    // Clearing both ends the tone.
    m.out8(0x61, m.in8(0x61) | 0x03);
    m.clock().advance_ns(ns);
    m.out8(0x61, m.in8(0x61) & 0xFC);
  };
  tone(440, 55'000'000);
  m.clock().advance_ns(1'000'000);
  tone(500, 110'000'000);
  const auto tones = pit.tones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].divisor, 1190000 / 440);
  EXPECT_NEAR(tones[0].frequency_hz, 1193182.0 / (1190000 / 440), 1e-9);
  EXPECT_NEAR(static_cast<double>(tones[0].length_ns), 55e6, 1e5);
  EXPECT_NEAR(tones[1].frequency_hz, 1193182.0 / (1190000 / 500), 1e-9);
  EXPECT_GT(tones[1].start_ns, tones[0].start_ns + tones[0].length_ns);
}

// move_up goes in blocks where it can. Whatever path it takes, it must leave every byte of RAM, every
// plane, the latches and the clock as REP MOVSB does byte by byte, and the events and interrupts that
// come during the move must come between the same two bytes and see the same memory.
class BlockMoveTest : public ::testing::Test {
 protected:
  // A complete machine with display and a known memory pattern. Two of them built and started
  // alike differ only in what the test then does to them.
  struct Rig {
    Machine m;
    Vga vga{m};
    std::vector<std::string> log;
    bool flip{false};

    Rig() {
      vga.set_mode(VideoMode::Graphics640x480);
      // i * 7 alone repeats every 256 bytes; the shifted term changes every 512, so data taken
      // from the wrong block shows. Offset 0 holds 0 and offset 512 holds 1.
      for (uint32_t i = 0; i < kRamBytes; ++i) m.ram()[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
      for (int p = 0; p < Vga::kPlanes; ++p) {
        const std::span<uint8_t> plane = vga.writable_plane(p);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 13 + p * 61 + (i >> 8));
      }
      m.watch_clock_poll(0x46C, 4);
      // IRQ 1 turns plane writes on and off, so a write that lands on the wrong side of it shows.
      m.set_vector(0x09, m.add_rom_callback("map mask flip", [this](Regs&) {
        // The first interrupt limits writes to planes 0 and 2 (mask 05h), the second opens all
        // four again, and so on.
        flip = !flip;
        m.out8(Vga::kSeqIndexPort, Vga::kSeqMapMask);
        m.out8(Vga::kSeqDataPort, flip ? 0x05 : 0x0F);
        m.out8(0x20, 0x20);
        return Return::Iret;
      }));
    }

    void start(uint8_t gc_mode, uint32_t watch) {
      m.out8(Vga::kGcIndexPort, Vga::kGcMode);
      m.out8(Vga::kGcDataPort, gc_mode);
      m.out8(Vga::kGcIndexPort, Vga::kGcReadMapSelect);
      m.out8(Vga::kGcDataPort, 2);
      // Comes after the port writes, so that both machines count their 37 us from the same point
      // of the same setup.
      every_37us(watch);
    }

    void expect_same_as(Rig& other) {
      EXPECT_EQ(m.clock().now_ns(), other.m.clock().now_ns());
      EXPECT_EQ(log, other.log);
      EXPECT_TRUE(std::equal(m.ram(), m.ram() + kRamBytes, other.m.ram()));
      for (int p = 0; p < Vga::kPlanes; ++p) {
        EXPECT_TRUE(std::ranges::equal(vga.plane(p), other.vga.plane(p))) << "plane " << p;
      }
      EXPECT_EQ(vga.latches(), other.vga.latches());
    }

    // Every 37 us: note the time and a digest of the planes' first 12 KiB and of 9 KiB of RAM from `watch`,
    // then raise IRQ 1.
    void every_37us(uint32_t watch) {
      m.clock().schedule(m.clock().now_ns() + 37'000, [this, watch] {
        uint64_t h = 1469598103934665603u;
        const auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211u; };
        for (int p = 0; p < Vga::kPlanes; ++p) {
          for (const uint8_t b : vga.plane(p).first(0x3000)) mix(b);
        }
        // The mask wraps the range at 1 MiB: for the destination FFFF:0008, linear FFFF8h, the
        // byte at i = 8 is the one at address 0.
        for (uint32_t i = 0; i < 0x2400; ++i) mix(m.ram()[(watch + i) & 0xFFFFF]);
        log.push_back(std::to_string(m.clock().now_ns()) + " " + std::to_string(h));
        m.pic().raise(1);
        // Each event schedules the next, so the series goes on for as long as the machine's clock
        // is advanced.
        every_37us(watch);
      });
    }
  };

  struct Case {
    const char* what;
    FarPtr src;
    FarPtr dst;
    uint16_t count;
    uint8_t gc_mode;  // write mode 1 copies the latches
  };
};

TEST_F(BlockMoveTest, BlocksGiveWhatByteByByteGives) {
  // The cases aim at the places where a block must be split or cannot be copied at once. In the
  // smearing one the destination is 3 bytes above the source, so from the fourth byte on the move
  // reads what it has just written and the first three bytes repeat.
  const Case cases[] = {
      {"RAM to the planes", {0x5000, 0}, {0xA000, 0}, 9000, 0},
      {"the planes to RAM", {0xA000, 0x100}, {0x5000, 0x10}, 9000, 0},
      {"the planes to the planes with the latches", {0xA000, 0}, {0xA000, 0x2000}, 3000, 1},
      {"RAM to RAM", {0x1000, 0}, {0x3000, 5}, 0xFFFF, 0},
      {"RAM onto a higher overlapping block smears", {0x2000, 0}, {0x2000, 3}, 500, 0},
      {"RAM onto a lower overlapping block", {0x2000, 3}, {0x2000, 0}, 500, 0},
      {"a source that wraps its segment", {0x9000, 0xFF00}, {0xA000, 0x40}, 0x400, 0},
      {"a source that runs from RAM into the planes", {0x9FF0, 0}, {0x4000, 0}, 0x400, 0},
      {"a destination past 1 MiB", {0x3000, 0}, {0xFFFF, 0x0008}, 0x100, 0},
      {"a source over the watched tick count", {0x0040, 0x60}, {0x6000, 0}, 0x40, 0},
      {"nothing", {0x5000, 0}, {0xA000, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig blocks;
    Rig bytes;
    for (Rig* r : {&blocks, &bytes}) r->start(c.gc_mode, (uint32_t{c.dst.seg} << 4) + c.dst.off);
    blocks.m.move_up(c.src, c.dst, c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      // The cast keeps the offset within its segment: from 9000:FF00, byte 100h of the move is
      // read at 9000:0000.
      const uint8_t v = bytes.m.read8(c.src.seg, static_cast<uint16_t>(c.src.off + i));
      bytes.m.write8(c.dst.seg, static_cast<uint16_t>(c.dst.off + i), v);
    }
    blocks.expect_same_as(bytes);
    // Equal logs would prove nothing if both were empty, so the long moves that touch the planes
    // must also show that events came during them.
    if (c.count >= 2000 && (c.src.seg == 0xA000 || c.dst.seg == 0xA000)) {
      EXPECT_GT(blocks.log.size(), 50u) << "the move ran through many events";
    }
  }
}

TEST_F(BlockMoveTest, WordFillsGiveWhatWordByWordGives) {
  struct Fill {
    const char* what;
    FarPtr at;
    uint16_t count;
  };
  // 100 words from FFF0h fill the last 16 bytes of the segment and go on at offset 0; from
  // 9FFF:0000 the first 8 words are RAM and the rest belong to the planes.
  const Fill cases[] = {
      {"RAM", {0x5000, 1}, 20000},       {"RAM, wrapping the segment", {0x5000, 0xFFF0}, 100},
      {"the planes", {0xA000, 0}, 3000}, {"from RAM into the planes", {0x9FFF, 0}, 100},
      {"none", {0x5000, 0}, 0},
  };
  for (const Fill& c : cases) {
    SCOPED_TRACE(c.what);
    Rig blocks;
    Rig words;
    for (Rig* r : {&blocks, &words}) {
      r->start(0, (uint32_t{c.at.seg} << 4) + c.at.off);
      r->m.clock().advance_ns(37'000);  // the first interrupt is due as the fill starts
    }
    // The two bytes of C35Ah differ, so a fill that swaps them or starts on the wrong one is
    // caught, also at the odd address.
    blocks.m.fill_words(c.at.seg, c.at.off, 0xC35A, c.count);
    for (uint32_t i = 0; i < c.count; ++i)
      words.m.write16(c.at.seg, static_cast<uint16_t>(c.at.off + 2 * i), 0xC35A);
    blocks.expect_same_as(words);
    // Advancing the clock does not run the due event by itself: a fill of no words leaves the log
    // empty.
    EXPECT_EQ(blocks.log.empty(), c.count == 0) << "the event that was due comes at the first word";
  }
}

}  // namespace
}  // namespace qim::pc
