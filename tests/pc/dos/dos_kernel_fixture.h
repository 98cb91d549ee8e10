// A minimal machine with the DOS kernel booted on drive C: in a fresh temporary directory, stand-ins for
// the video BIOS teletype and the BIOS keyboard that record what DOS does with them, and a registry of
// test programs.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/bios/data.h"
#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/programs.h"
#include "pc/hw/machine.h"
#include "tests/support/temp_dir.h"

namespace qim::pc::dos_testing {

namespace fs = std::filesystem;

using ScratchDir = test_support::TempDir;

// A program whose main is a function of the test.
class TestProgram : public HostProgram {
 public:
  explicit TestProgram(std::function<void(Process&)> body) : body_(std::move(body)) {}
  void main(Process& p) override { body_(p); }

 private:
  std::function<void(Process&)> body_;
};

inline Regs int21(Machine& m, Regs r) {
  m.int86(0x21, r);
  return r;
}

inline void put_asciiz(Machine& m, FarPtr at, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    m.write8(at.seg, static_cast<uint16_t>(at.off + i), static_cast<uint8_t>(s[i]));
  m.write8(at.seg, static_cast<uint16_t>(at.off + s.size()), 0);
}

struct ChainBlock {
  uint16_t mcb{0};
  char signature{0};
  uint16_t owner{0};
  uint16_t size_paras{0};
  std::string name;
};

// The MCB chain as RAM holds it, from the control block at `first`; stops at the 'Z' block or at
// anything that is not a control block (which then ends the list with its signature).
inline std::vector<ChainBlock> walk_chain(Machine& m, uint16_t first) {
  uint32_t seg = first;
  std::vector<ChainBlock> out;
  while (seg < 0xA000 && out.size() < 1000) {
    ChainBlock b;
    b.mcb = static_cast<uint16_t>(seg);
    b.signature = static_cast<char>(m.read8(b.mcb, 0));
    b.owner = m.read16(b.mcb, 1);
    b.size_paras = m.read16(b.mcb, 3);
    for (uint16_t i = 8; i < 16 && m.read8(b.mcb, i) != 0; ++i)
      b.name.push_back(static_cast<char>(m.read8(b.mcb, i)));
    out.push_back(b);
    if (b.signature != 'M') break;
    seg += b.size_paras + 1u;
  }
  return out;
}
// The chain from the first block that function 52h names.
inline std::vector<ChainBlock> walk_chain(Machine& m) {
  const Regs lol = int21(m, Regs{.ax = 0x5200});
  return walk_chain(m, m.read16(lol.es, static_cast<uint16_t>(lol.bx - 2)));
}

// Checks what every chain must satisfy: 'M' blocks, one 'Z' at the end, and sizes that fill the arena
// up to A000h exactly.
inline void expect_sound_chain(const std::vector<ChainBlock>& chain) {
  ASSERT_FALSE(chain.empty());
  uint32_t end = chain.front().mcb;
  for (size_t i = 0; i < chain.size(); ++i) {
    const char want = i + 1 == chain.size() ? 'Z' : 'M';
    EXPECT_EQ(chain[i].signature, want) << "block " << i << " at " << std::hex << chain[i].mcb;
    EXPECT_EQ(chain[i].mcb, end) << "block " << i << " is not where the previous one ends";
    end = chain[i].mcb + chain[i].size_paras + 1u;
  }
  EXPECT_EQ(end, 0xA000u) << "the blocks must fill conventional memory exactly";
  for (size_t i = 1; i < chain.size(); ++i) {
    EXPECT_FALSE(chain[i - 1].owner == 0 && chain[i].owner == 0)
        << "free blocks " << i - 1 << " and " << i << " were not merged";
  }
}

// INT 10h teletype and INT 16h as far as DOS uses them, recording every call.
class BiosStandIn {
 public:
  struct Key {
    int empty_polls{0};  // how many INT 16h 01h calls find nothing before this key is there
    uint16_t word{0};    // scan code in the high byte, character in the low byte
  };

  explicit BiosStandIn(Machine& m) : m_(m) {
    m.ram()[(uint32_t{bda::kSegment} << 4) + bda::kVideoMode] = 0x03;
    m.set_vector(0x10, m.add_rom_callback("test video BIOS", [this](Regs& r) {
      if (r.ah() == 0x0E) {
        screen.push_back(static_cast<char>(r.al()));
        indos_at_output.push_back(m_.read8(dosdata::kSegment, dosdata::kInDos));
      }
      return Return::Iret;
    }));
    m.set_vector(0x16, m.add_rom_callback("test keyboard BIOS", [this](Regs& r) {
      if (keys.empty()) throw MachineStop(1, "the test typed no more keys, but a program waits for one");
      Key& next = keys.front();
      if (r.ah() == 0x01) {
        if (next.empty_polls > 0) {
          --next.empty_polls;
          ++empty_polls_seen;
          r.set_zero(true);
        } else {
          r.ax = next.word;
          r.set_zero(false);
        }
      } else if (r.ah() == 0x00) {
        EXPECT_EQ(next.empty_polls, 0) << "a key was taken before INT 16h 01h had seen it";
        r.ax = next.word;
        keys.pop_front();
      }
      return Return::Retf2;
    }));
  }

  void type(std::string_view text, int empty_polls_first = 0) {
    for (const char c : text) {
      keys.push_back(Key{empty_polls_first, static_cast<uint16_t>(static_cast<uint8_t>(c))});
      empty_polls_first = 0;
    }
  }

  std::string screen;
  std::vector<uint8_t> indos_at_output;
  std::deque<Key> keys;
  int empty_polls_seen{0};

 private:
  Machine& m_;
};

class DosTest : public ::testing::Test {
 protected:
  DosTest() : drive(dir.path()), dos(m, drive, programs) {}

  void add_program(std::string_view name, uint16_t image_paras, std::function<void(Process&)> body) {
    programs.add(name, image_paras, [body] { return std::make_unique<TestProgram>(body); });
  }
  Regs call(Regs r) { return int21(m, r); }

  Machine m;
  BiosStandIn bios{m};
  ScratchDir dir;
  DosDrive drive;
  ProgramRegistry programs;
  Dos dos;
};

}  // namespace qim::pc::dos_testing
