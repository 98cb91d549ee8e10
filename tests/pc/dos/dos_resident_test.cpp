// Keep resident and removal by owner, with two fixture programs: KEYTSR hooks the keyboard interrupt and
// stays resident; UNHOOK finds it through the MCB chain, gives the vector back and frees its blocks.
#include <gtest/gtest.h>

#include "tests/pc/dos/dos_kernel_fixture.h"

namespace qim::pc::dos_testing {
namespace {

// KEYTSR's data segment.
constexpr uint16_t kMarker = 0x0000;    // kMarkerText
constexpr uint16_t kOldInt09 = 0x0010;  // far pointer: the handler it chains to
constexpr uint16_t kKeyCount = 0x0014;  // word: keys seen
constexpr uint16_t kLastScan = 0x0016;  // byte
constexpr uint16_t kHandler = 0x0100;   // entry of its INT 09h handler
constexpr uint16_t kKeepParas = 0x30;   // PSP and 200h bytes of image stay resident
constexpr uint16_t kImageParas = 0x100;
constexpr uint16_t kBufferParas = 0x40;
constexpr std::string_view kMarkerText = "KEYTSR is here";
constexpr uint8_t kRemoveScan = 0x4F;  // End: KEYTSR removes itself from inside its handler

// What the test can see of KEYTSR's host object.
struct Observed {
  int constructed{0};
  int destroyed{0};
  bool alive_after_own_free{false};
  std::vector<uint8_t> scans;
};

// Frees every block that `owner` owns, found by walking the chain; returns how many.
int free_blocks_of(Machine& m, uint16_t owner) {
  int freed = 0;
  for (const ChainBlock& b : walk_chain(m)) {
    if (b.owner != owner) continue;
    const Regs r = int21(m, {.ax = 0x4900, .es = static_cast<uint16_t>(b.mcb + 1)});
    EXPECT_FALSE(r.carry()) << "freeing the block at " << std::hex << b.mcb + 1;
    ++freed;
  }
  return freed;
}

class KeyTsr : public HostProgram {
 public:
  explicit KeyTsr(Observed& seen) : seen_(seen) { ++seen_.constructed; }
  ~KeyTsr() override { ++seen_.destroyed; }

  void main(Process& p) override {
    Machine& m = p.machine();
    data_ = p.data_segment();
    psp_ = p.psp_segment();
    put_asciiz(m, {data_, kMarker}, kMarkerText);
    const Regs old = int21(m, {.ax = 0x3509});
    m.write_far(data_, kOldInt09, {old.es, old.bx});
    p.add_callback({data_, kHandler}, "KEYTSR INT 09h", [this, &m](Regs&) { return on_key(m); });
    int21(m, {.ax = 0x2509, .dx = kHandler, .ds = data_});
    EXPECT_FALSE(int21(m, {.ax = 0x4800, .bx = kBufferParas}).carry());
    EXPECT_FALSE(int21(m, {.ax = 0x4A00, .bx = kKeepParas, .es = psp_}).carry());
    int21(m, {.ax = 0x3100, .dx = kKeepParas});
    ADD_FAILURE() << "keep resident returned";
  }

 private:
  Return on_key(Machine& m) {
    const FarPtr old = m.read_far(data_, kOldInt09);
    const uint8_t scan = m.in8(0x60);
    m.write16(data_, kKeyCount, static_cast<uint16_t>(m.read16(data_, kKeyCount) + 1));
    m.write8(data_, kLastScan, scan);
    seen_.scans.push_back(scan);
    if (scan == kRemoveScan) {
      m.set_vector(0x09, old);
      free_blocks_of(m, psp_);
      // Still running on this object: it must not be gone yet.
      seen_.alive_after_own_free = seen_.destroyed == 0;
      seen_.scans.push_back(0);
    }
    return m.jump(old);
  }

  Observed& seen_;
  uint16_t data_{0};
  uint16_t psp_{0};
};

class DosResidentTest : public DosTest {
 protected:
  DosResidentTest() {
    m.on_port_read(0x60, [this] { return port60; });
    bios_int09 = m.add_rom_callback("test keyboard interrupt", [this](Regs&) {
      bios_scans.push_back(m.in8(0x60));
      m.out8(0x20, 0x20);
      return Return::Iret;
    });
    m.set_vector(0x09, bios_int09);
    programs.add("KEYTSR", kImageParas, [this] { return std::make_unique<KeyTsr>(seen); });
    // Finds KEYTSR as a resident copy would be found: by walking the chain from the list of lists and
    // checking the marker in the block's data segment; gives its vector back, then frees by owner.
    add_program("UNHOOK", 0x40, [this](Process& p) {
      uint16_t tsr = 0;
      for (const ChainBlock& b : walk_chain(m)) {
        const uint16_t data = static_cast<uint16_t>(b.mcb + 1 + psp::kParas);
        if (b.owner == b.mcb + 1 && m.read_asciiz(data, kMarker) == kMarkerText) tsr = b.owner;
      }
      if (tsr == 0) int21(m, {.ax = 0x4CFF});
      const uint16_t data = static_cast<uint16_t>(tsr + psp::kParas);
      EXPECT_EQ(m.vector(0x09), (FarPtr{data, kHandler}));
      const FarPtr old = m.read_far(data, kOldInt09);
      int21(m, {.ax = 0x2509, .dx = old.off, .ds = old.seg});
      EXPECT_NE(p.psp_segment(), tsr);
      int21(m, {.ax = static_cast<uint16_t>(0x4C00 | free_blocks_of(m, tsr))});
    });
  }

  void press(uint8_t scan) {
    port60 = scan;
    m.pic().raise(1);
    m.safe_point();
  }

  // Installs KEYTSR and returns its PSP.
  uint16_t install() {
    EXPECT_EQ(dos.exec("KEYTSR"), 0);
    EXPECT_EQ(call({.ax = 0x4D00}).ax, 0x0300) << "exit code 0, ended resident";
    for (const ChainBlock& b : walk_chain(m)) {
      if (b.name == "KEYTSR") return b.owner;
    }
    ADD_FAILURE() << "no block of KEYTSR";
    return 0;
  }

  uint8_t port60{0};
  FarPtr bios_int09{};
  std::vector<uint8_t> bios_scans;
  Observed seen;
};

TEST_F(DosResidentTest, KeepResidentKeepsItsBlocksAndCutsItsOwn) {
  const uint16_t tsr = install();
  const std::vector<ChainBlock> chain = walk_chain(m);
  expect_sound_chain(chain);
  ASSERT_EQ(chain.size(), 7u);
  EXPECT_EQ(chain[2].owner, tsr) << "its environment stays";
  EXPECT_EQ(chain[2].mcb + 1, m.read16(tsr, psp::kEnvironment));
  EXPECT_EQ(chain[3].mcb + 1, tsr);
  EXPECT_EQ(chain[3].owner, tsr);
  EXPECT_EQ(chain[3].size_paras, kKeepParas) << "the block is cut to what 31h asked to keep";
  EXPECT_EQ(chain[4].owner, 0) << "the rest of the image is free again";
  EXPECT_EQ(chain[4].size_paras, psp::kParas + kImageParas - kKeepParas - 1);
  EXPECT_EQ(chain[5].owner, tsr) << "the block it allocated stays";
  EXPECT_EQ(chain[5].size_paras, kBufferParas);
  EXPECT_EQ(chain[6].owner, 0);

  EXPECT_TRUE(dos.is_resident(tsr));
  EXPECT_EQ(seen.constructed, 1);
  EXPECT_EQ(seen.destroyed, 0) << "the host object stays with the resident memory";
  EXPECT_EQ(m.vector(0x09), (FarPtr{static_cast<uint16_t>(tsr + psp::kParas), kHandler}));
  EXPECT_EQ(call({.ax = 0x5100}).bx, dos.root_psp());
}

TEST_F(DosResidentTest, HookSeesKeysDeliveredLater) {
  const uint16_t data = static_cast<uint16_t>(install() + psp::kParas);
  press(0x1E);
  EXPECT_EQ(m.read16(data, kKeyCount), 1);
  EXPECT_EQ(m.read8(data, kLastScan), 0x1E);
  EXPECT_EQ(bios_scans, std::vector<uint8_t>{0x1E}) << "the key is chained on";

  // Another program runs in the memory KEYTSR gave back; keys reach the hook during and after it.
  add_program("OTHER", 0x80, [&](Process&) {
    EXPECT_FALSE(call({.ax = 0x4800, .bx = 0x100}).carry());
    press(0x30);
  });
  EXPECT_EQ(dos.exec("OTHER"), 0);
  press(0x2E);
  EXPECT_EQ(m.read16(data, kKeyCount), 3);
  EXPECT_EQ(seen.scans, (std::vector<uint8_t>{0x1E, 0x30, 0x2E}));
  EXPECT_EQ(bios_scans, (std::vector<uint8_t>{0x1E, 0x30, 0x2E}));
  expect_sound_chain(walk_chain(m));
}

TEST_F(DosResidentTest, FreeingByOwnerReleasesTheProgramAndItsCode) {
  const uint16_t tsr = install();
  const FarPtr handler{static_cast<uint16_t>(tsr + psp::kParas), kHandler};
  ASSERT_TRUE(m.has_callback(handler));
  EXPECT_EQ(dos.exec("UNHOOK"), 3) << "environment, program block and buffer";
  EXPECT_EQ(m.vector(0x09), bios_int09);
  EXPECT_EQ(walk_chain(m).size(), 3u) << "everything KEYTSR had is free and merged";
  EXPECT_EQ(seen.destroyed, 1);
  EXPECT_FALSE(dos.is_resident(tsr));
  EXPECT_FALSE(m.has_callback(handler)) << "freed memory holds no code";

  press(0x1E);
  EXPECT_EQ(bios_scans, std::vector<uint8_t>{0x1E});

  // A vector still pointing into the freed memory, as a careless removal would leave it.
  m.set_vector(0x09, handler);
  try {
    press(0x1F);
    FAIL() << "a key through a stale vector must stop the machine";
  } catch (const MachineFault& f) {
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", handler.seg, handler.off);
    EXPECT_NE(std::string(f.what()).find(where), std::string::npos) << f.what();
  }
  EXPECT_EQ(seen.scans, std::vector<uint8_t>{}) << "no stale host code ran";
}

TEST_F(DosResidentTest, ProgramThatFreesItselfLivesUntilItsHandlerReturns) {
  const uint16_t tsr = install();
  press(kRemoveScan);
  EXPECT_TRUE(seen.alive_after_own_free) << "released while its own handler was still running";
  EXPECT_EQ(seen.scans, (std::vector<uint8_t>{kRemoveScan, 0})) << "the handler ran to its end";
  EXPECT_EQ(seen.destroyed, 1) << "released once the handler returned";
  EXPECT_EQ(bios_scans, std::vector<uint8_t>{kRemoveScan});
  EXPECT_FALSE(dos.is_resident(tsr));
  EXPECT_EQ(walk_chain(m).size(), 3u);
  press(0x1E);
  EXPECT_EQ(bios_scans, (std::vector<uint8_t>{kRemoveScan, 0x1E}));
}

}  // namespace
}  // namespace qim::pc::dos_testing
