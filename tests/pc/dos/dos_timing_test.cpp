// Time inside DOS and the BIOS, as a resident timer handler sees it: a long DOS call lets ticks in while
// InDOS is set; a poll that finds nothing lets the clock jump, but the tick comes after the poll has
// returned, so a program polling in a loop is not seen inside DOS or the BIOS.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "pc/hw/pit.h"
#include "tests/shell/shell_fixture.h"

namespace qim::test {
namespace {

using pc::Machine;
using pc::Regs;
using pc::Return;
using pc::dos_testing::int21;

// What a fixture INT 08h handler saw: every tick, and those that came while InDOS was set or while an
// INT 16h call (wrapped as a resident program wraps it) was running.
struct TickLog {
  int ticks{0};
  int with_indos{0};
  int inside_int16{0};
};

uint8_t indos_byte(Machine& m) {
  return m.ram()[pc::FarPtr{pc::dosdata::kSegment, pc::dosdata::kInDos}.linear()];
}

// ---- a long COPY ---------------------------------------------------------------------------------------

// TICKSPY's data segment: its counters, read by the test through RAM.
constexpr uint16_t kTicks = 0x00;
constexpr uint16_t kTicksInDos = 0x02;
constexpr uint16_t kOldInt08 = 0x04;
constexpr uint16_t kInDosAt = 0x08;  // far pointer from 34h
constexpr uint16_t kHandler = 0x100;

TEST(DosTime, ALongCopyLastsTensOfTicksAndTheTimerComesInWhileInDosIsSet) {
  ShellSession s;
  s.add_program("TICKSPY", 0x40, [](pc::Process& p) {
    Machine& m = p.machine();
    const uint16_t data = p.data_segment();
    const Regs old = int21(m, {.ax = 0x3508});
    m.write_far(data, kOldInt08, {old.es, old.bx});
    const Regs indos = int21(m, {.ax = 0x3400});
    m.write_far(data, kInDosAt, {indos.es, indos.bx});
    p.add_callback({data, kHandler}, "TICKSPY INT 08h", [&m, data](Regs&) {
      m.write16(data, kTicks, static_cast<uint16_t>(m.read16(data, kTicks) + 1));
      if (m.read8(m.read_far(data, kInDosAt)) != 0) {
        m.write16(data, kTicksInDos, static_cast<uint16_t>(m.read16(data, kTicksInDos) + 1));
      }
      return m.jump(m.read_far(data, kOldInt08));
    });
    int21(m, {.ax = 0x2508, .dx = kHandler, .ds = data});
    int21(m, {.ax = 0x3100, .dx = 0x30});  // PSP, data and the handler
  });
  std::string big(1 << 20, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  s.put_file("BIG.DAT", big);

  struct Seen {
    int ticks{0};
    int in_dos{0};
    uint64_t ns{0};
  } before, after;
  auto look = [&s](Seen& at) {
    return [&s, &at] {
      const std::vector<pc::dos_testing::ChainBlock> chain = pc::dos_testing::walk_chain(s.pc->m);
      for (const auto& b : chain) {
        if (b.name != "TICKSPY" || b.owner != b.mcb + 1) continue;
        const uint16_t data = static_cast<uint16_t>(b.owner + 0x10);
        at = {s.pc->m.read16(data, kTicks), s.pc->m.read16(data, kTicksInDos), s.pc->m.clock().now_ns()};
      }
    };
  };
  s.at_snap["before"] = look(before);
  s.at_snap["after"] = look(after);
  EXPECT_EQ(s.run("TICKSPY{enter}{snap:before}COPY BIG.DAT COPY.DAT{enter}{snap:after}EXIT{enter}"), 0);
  EXPECT_EQ(s.file("COPY.DAT"), big);

  const int ticks = after.ticks - before.ticks;
  const uint64_t disk_ns = 2 * big.size() * s.pc->m.clock().costs().disk_byte_ns;
  EXPECT_GE(after.ns - before.ns, disk_ns) << "every byte read and written takes its time";
  EXPECT_GE(ticks, static_cast<int>(disk_ns / pc::Pit::tick_time_ns(1)) - 1)
      << "the ticks of that time all come during the COPY";
  EXPECT_GE(ticks, 15);
  EXPECT_EQ(after.in_dos - before.in_dos, ticks) << "all of them inside the DOS calls of the COPY";
}

// ---- polls and waits -----------------------------------------------------------------------------------

struct PollCase {
  const char* name;
  std::function<void(Machine&)> poll;  // one round of the program's loop, or one waiting call
  bool waits;                          // one call that waits inside DOS or the BIOS for a key
  bool ticks_in_dos;                   // the ticks come while InDOS is set
  bool ticks_in_int16;                 // the ticks come while INT 16h runs
};

void PrintTo(const PollCase& c, std::ostream* os) {
  *os << c.name;
}

class PollsAndWaits : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollsAndWaits, TheTimerSeesThePollerOutsideAndTheWaiterInside) {
  const PollCase& c = GetParam();
  pc::dos_testing::ScratchDir dir;
  pc::ProgramRegistry programs;
  TickLog log;
  constexpr int kTicksWanted = 12;
  programs.add("POLLER", 0x40, [&] {
    return std::make_unique<pc::dos_testing::TestProgram>([&](pc::Process& p) {
      if (c.waits) {
        c.poll(p.machine());
        return;
      }
      for (int round = 0; log.ticks < kTicksWanted && round < 100000; ++round) c.poll(p.machine());
    });
  });
  pc::Pc pc(dir.path(), programs);
  Machine& m = pc.m;

  // A resident-style wrapper of INT 16h with a busy count, and a timer handler that looks at it.
  int busy16 = 0;
  const pc::FarPtr bios16 = m.vector(0x16);
  m.set_vector(0x16, m.add_rom_callback("test INT 16h wrapper", [&](Regs&) {
    ++busy16;
    const Return how = m.jump(bios16);
    --busy16;
    return how;
  }));
  const pc::FarPtr bios08 = m.vector(0x08);
  m.set_vector(0x08, m.add_rom_callback("test INT 08h", [&](Regs&) {
    ++log.ticks;
    log.with_indos += indos_byte(m) != 0;
    log.inside_int16 += busy16 != 0;
    return m.jump(bios08);
  }));
  if (c.waits) {
    m.clock().schedule(pc::Pit::tick_time_ns(kTicksWanted) + 1000, [&] { pc.keyboard.type(pc::Key::A); });
  }
  EXPECT_EQ(pc.dos.exec("POLLER"), 0);
  ASSERT_GE(log.ticks, kTicksWanted);
  EXPECT_EQ(log.with_indos, c.ticks_in_dos ? log.ticks : 0);
  EXPECT_EQ(log.inside_int16, c.ticks_in_int16 ? log.ticks : 0);
}

const PollCase kPollCases[] = {
    {"TickByte", [](Machine& m) { m.read8(pc::bda::kSegment, pc::bda::kTickCount); }, false, false, false},
    {"BiosKeyStatus",
     [](Machine& m) {
       Regs r{.ax = 0x0100};
       m.int86(0x16, r);
     },
     false, false, false},
    {"DosKeyStatus", [](Machine& m) { int21(m, {.ax = 0x0B00}); }, false, false, false},
    {"DosDirectConsoleInput", [](Machine& m) { int21(m, {.ax = 0x0600, .dx = 0xFF}); }, false, false, false},
    {"DosTimeOfDay", [](Machine& m) { int21(m, {.ax = 0x2C00}); }, false, false, false},
    {"DosWaitsForAKey", [](Machine& m) { int21(m, {.ax = 0x0800}); }, true, true, false},
    {"BiosWaitsForAKey",
     [](Machine& m) {
       Regs r{.ax = 0x0000};
       m.int86(0x16, r);
     },
     true, false, true},
};

INSTANTIATE_TEST_SUITE_P(DosTime, PollsAndWaits,
                         ::testing::ValuesIn(std::begin(kPollCases), std::end(kPollCases)),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qim::test

namespace qim::test {
namespace {

// A timer handler that misbehaves and uses DOS file functions while InDOS is set must not break the
// file functions it interrupts: the interrupted read finishes with the right bytes and position.
TEST(DosTime, AFileCallFromATickInsideALongReadLeavesTheReadSound) {
  pc::dos_testing::ScratchDir dir;
  std::string big(256 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  std::ofstream(dir.path() / "BIG.DAT", std::ios::binary) << big;
  std::ofstream(dir.path() / "SMALL.DAT", std::ios::binary) << "small file";
  pc::ProgramRegistry programs;
  int nested_calls = 0;
  programs.add("READER", 0x40, [&] {
    return std::make_unique<pc::dos_testing::TestProgram>([&](pc::Process& p) {
      Machine& m = p.machine();
      pc::dos_testing::put_asciiz(m, {p.data_segment(), 0}, "BIG.DAT");
      const Regs open = int21(m, {.ax = 0x3D00, .dx = 0, .ds = p.data_segment()});
      ASSERT_FALSE(open.carry());
      const Regs buffer = int21(m, {.ax = 0x4800, .bx = 0x1000});
      ASSERT_FALSE(buffer.carry());
      for (size_t at = 0; at < big.size(); at += 0x8000) {
        const Regs r = int21(m, {.ax = 0x3F00, .bx = open.ax, .cx = 0x8000, .dx = 0, .ds = buffer.ax});
        ASSERT_FALSE(r.carry());
        ASSERT_EQ(r.ax, 0x8000);
        std::string got(0x8000, '\0');
        m.read_block(buffer.ax, 0, std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()));
        ASSERT_EQ(got, big.substr(at, 0x8000)) << "at " << at;
      }
      const Regs end = int21(m, {.ax = 0x4201, .bx = open.ax, .cx = 0, .dx = 0});
      EXPECT_EQ((uint32_t{end.dx} << 16) | end.ax, big.size());
    });
  });
  pc::Pc pc(dir.path(), programs);
  Machine& m = pc.m;
  const pc::FarPtr bios08 = m.vector(0x08);
  m.set_vector(0x08, m.add_rom_callback("test INT 08h that calls DOS", [&](Regs&) {
    if (indos_byte(m) != 0) {
      ++nested_calls;
      // Several opens at once, so that DOS's file table grows while the read is under way.
      std::vector<uint16_t> handles;
      for (int i = 0; i < 6; ++i) {
        pc::dos_testing::put_asciiz(m, {0x9000, 0}, "SMALL.DAT");
        const Regs o = int21(m, {.ax = 0x3D00, .dx = 0, .ds = 0x9000});
        if (!o.carry()) handles.push_back(o.ax);
      }
      for (uint16_t h : handles) {
        int21(m, {.ax = 0x3F00, .bx = h, .cx = 5, .dx = 0x100, .ds = 0x9000});
        int21(m, {.ax = 0x3E00, .bx = h});
      }
    }
    return m.jump(bios08);
  }));
  EXPECT_EQ(pc.dos.exec("READER"), 0);
  EXPECT_GE(nested_calls, 2) << "ticks came inside the reads";
}

}  // namespace
}  // namespace qim::test
