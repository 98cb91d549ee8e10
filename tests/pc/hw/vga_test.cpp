/*
 * Drives an emulated VGA adapter as a guest program would, with port writes and accesses to its
 * memory window, then checks the planes, latches, palette registers and clock it leaves behind.
 * Registers shape how a processor byte reaches the four planes, and rendering later turns planes
 * or text cells into RGBA pixels by way of the attribute palette and the DAC. Expected values come
 * from hand-worked tables, from byte-at-a-time access on a second machine, or from a slow
 * per-pixel renderer. Registers, latches and index flip-flops persist within a test, so the order
 * of port accesses matters.
 */
#include "pc/hw/vga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "pc/hw/font.h"
#include "pc/hw/vga_render.h"

namespace qim::pc {
namespace {

// Offsets in this segment are 16 bits wide, so an access that runs past FFFFh continues at offset
// 0; several tests depend on that wrap.
constexpr uint16_t kVideoSegment = 0xA000;

// A machine with nothing but the adapter, set up for mode 12h by its registers.
class VgaTest : public ::testing::Test {
 protected:
  VgaTest() { vga.set_mode(VideoMode::Graphics640x480); }

  void seq(uint8_t index, uint8_t v) { m.out8(0x3C4, index), m.out8(0x3C5, v); }
  void gc(uint8_t index, uint8_t v) { m.out8(0x3CE, index), m.out8(0x3CF, v); }
  // Port 3C0h takes index and data in turn. The read of 3DAh forces the index turn, whatever an
  // earlier test step left, and the palette source bit keeps the display on; without it a frame
  // would show only overscan.
  void attr(uint8_t index, uint8_t v) {
    m.in8(0x3DA);
    m.out8(0x3C0, index | Vga::kAttrPaletteSource), m.out8(0x3C0, v);
  }
  // The three writes must come in this order, as the register changes on the third. The write
  // index then moves to the next register, so further bytes to 3C9h need no new index.
  void dac(uint8_t index, Rgb c) {
    m.out8(0x3C8, index), m.out8(0x3C9, c.r), m.out8(0x3C9, c.g), m.out8(0x3C9, c.b);
  }
  // Writes the planes directly, so map mask, write mode and latches play no part. A fixed seed
  // gives the same bytes on each run.
  void fill_planes(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int p = 0; p < Vga::kPlanes; ++p) {
      for (uint8_t& b : vga.writable_plane(p)) b = static_cast<uint8_t>(rng());
    }
  }
  // Takes its size from the adapter's current mode, so the text tests can use it as well as the
  // graphics ones.
  std::vector<uint32_t> frame() {
    std::vector<uint32_t> f(vga.frame_pixels());
    vga.render(f);
    return f;
  }

  // Must stay declared before the adapter: members are built in this order and destroyed in
  // reverse, and the adapter is constructed from the machine.
  Machine m;
  Vga vga{m};
};

// A pixel as the frame must hold it: bytes R, G, B, A in memory, 6-bit values widened by (v << 2) | (v >> 4).
uint32_t expected_pixel(Rgb c) {
  // Copying the top two bits into the bottom makes the range reach both ends: 63 gives 252 | 3 =
  // 255, and 21 gives 84 | 1 = 85. Holds for values up to 63.
  const auto widen = [](uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
  const uint8_t bytes[4] = {widen(c.r), widen(c.g), widen(c.b), 0xFF};
  uint32_t v = 0;
  // Copying the bytes, rather than shifting them into place, fixes their order in memory whatever
  // the byte order of the host.
  std::memcpy(&v, bytes, 4);
  return v;
}

// The slow, obvious renderer: one pixel at a time through the attribute palette and the DAC.
std::vector<uint32_t> reference_frame(const Vga& vga) {
  std::vector<uint32_t> f(640 * 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const size_t byte = static_cast<size_t>(y) * 80 + x / 8;
      int colour = 0;
      for (int p = 0; p < 4; ++p) colour |= ((vga.plane(p)[byte] >> (7 - x % 8)) & 1) << p;
      f[static_cast<size_t>(y) * 640 + x] = expected_pixel(vga.dac(vga.attribute_palette(colour)));
    }
  }
  return f;
}

TEST_F(VgaTest, MapMaskDecidesWhichPlanesAWriteReaches) {
  const std::vector<uint8_t> block(100, 0xA5);
  for (uint8_t mask : {0x0, 0x1, 0x2, 0x4, 0x8, 0x5, 0xA, 0xF}) {
    // Cleared directly, because a clear through the memory window would itself be limited by the
    // mask left from the previous round.
    for (int p = 0; p < 4; ++p) std::ranges::fill(vga.writable_plane(p), uint8_t{0});
    seq(Vga::kSeqMapMask, mask);
    m.write8(kVideoSegment, 7, 0x5A);
    // Covers offsets 1000 to 1099, so the checks below look at the last byte written and at the
    // first one beyond it. The fill likewise ends at 2049.
    m.write_block(kVideoSegment, 1000, block);
    m.fill(kVideoSegment, 2000, 0x3C, 50);
    for (int p = 0; p < 4; ++p) {
      const bool on = (mask >> p) & 1;
      EXPECT_EQ(vga.plane(p)[7], on ? 0x5A : 0) << "byte write, mask " << int{mask} << ", plane " << p;
      EXPECT_EQ(vga.plane(p)[1099], on ? 0xA5 : 0) << "block write, mask " << int{mask} << ", plane " << p;
      EXPECT_EQ(vga.plane(p)[2049], on ? 0x3C : 0) << "fill, mask " << int{mask} << ", plane " << p;
      EXPECT_EQ(vga.plane(p)[1100], 0) << "a block write stops at its end";
    }
  }
}

TEST_F(VgaTest, ReadMapSelectReturnsThatPlane) {
  fill_planes(1);
  for (uint8_t p = 0; p < 4; ++p) {
    gc(Vga::kGcReadMapSelect, p);
    EXPECT_EQ(m.read8(kVideoSegment, 12345), vga.plane(p)[12345]) << "plane " << int{p};
    // One whole plane of the visible picture: 640 * 480 / 8 = 38400 bytes.
    std::vector<uint8_t> copy(38400);
    m.read_block(kVideoSegment, 0, copy);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), vga.plane(p).begin()))
        << "block read of plane " << int{p};
  }
}

// One write through the graphics controller, with the latches loaded first from known plane bytes.
struct WriteCase {
  const char* what;
  uint8_t mode;    // graphics mode register (write mode in bits 0-1)
  // Bits 0-2 hold the count and bits 3-4 the function: 08h is AND, 10h is OR and 18h is XOR with
  // the latch.
  uint8_t rotate;  // data rotate register: count and function
  uint8_t enable;  // enable set/reset
  uint8_t set_reset;
  uint8_t bit_mask;
  uint8_t cpu;    // the byte the processor writes
  uint8_t latch;  // every plane's byte before the write, loaded into the latches
  // The byte expected in each plane, plane 0 first.
  std::array<uint8_t, 4> want;
};

TEST_F(VgaTest, WritePathCombinesProcessorByteSetResetLatchAndBitMask) {
  // Set/reset 1 with enable 5 gives plane 0 FFh and plane 2 00h, while planes 1 and 3 take the
  // processor byte. Bit mask 0Fh yields (FFh & 0Fh) | (A0h & F0h) = AFh. In write mode 2, colour 6
  // sets planes 1 and 2, so (FFh & F0h) | (05h & 0Fh) = F5h there. In write mode 3 the processor
  // byte F0h acts as the bit mask and set/reset 9 supplies the colour, giving FFh in planes 0 and
  // 3.
  const WriteCase cases[] = {
      {"mode 0, plain", 0x00, 0x00, 0x0, 0x0, 0xFF, 0x3C, 0x81, {0x3C, 0x3C, 0x3C, 0x3C}},
      {"mode 0, set/reset on planes 0 and 2",
       0x00,
       0x00,
       0x5,
       0x1,
       0xFF,
       0x3C,
       0x81,
       {0xFF, 0x3C, 0x00, 0x3C}},
      {"mode 0, bit mask keeps the latch", 0x00, 0x00, 0x0, 0x0, 0x0F, 0xFF, 0xA0, {0xAF, 0xAF, 0xAF, 0xAF}},
      {"mode 0, rotate right by 3", 0x00, 0x03, 0x0, 0x0, 0xFF, 0x81, 0x00, {0x30, 0x30, 0x30, 0x30}},
      {"mode 0, AND", 0x00, 0x08, 0x0, 0x0, 0xFF, 0x0F, 0x3C, {0x0C, 0x0C, 0x0C, 0x0C}},
      {"mode 0, OR", 0x00, 0x10, 0x0, 0x0, 0xFF, 0x0F, 0x3C, {0x3F, 0x3F, 0x3F, 0x3F}},
      {"mode 0, XOR", 0x00, 0x18, 0x0, 0x0, 0xFF, 0x0F, 0x3C, {0x33, 0x33, 0x33, 0x33}},
      {"mode 2, colour 6 through bit mask F0h",
       0x02,
       0x00,
       0x0,
       0x0,
       0xF0,
       0x06,
       0x05,
       {0x05, 0xF5, 0xF5, 0x05}},
      {"mode 2 ignores the rotate count", 0x02, 0x03, 0x0, 0x0, 0xFF, 0x09, 0x00, {0xFF, 0x00, 0x00, 0xFF}},
      {"mode 3, set/reset 9 through byte F0h",
       0x03,
       0x00,
       0x0,
       0x9,
       0xFF,
       0xF0,
       0x0F,
       {0xFF, 0x0F, 0x0F, 0xFF}},
  };
  for (const WriteCase& c : cases) {
    // The seed goes in before the read below, which is what carries it into the latches. One
    // adapter serves all the cases, so each case rewrites all five registers.
    for (int p = 0; p < 4; ++p) vga.writable_plane(p)[500] = c.latch;
    gc(Vga::kGcMode, c.mode);
    gc(Vga::kGcDataRotate, c.rotate);
    gc(Vga::kGcEnableSetReset, c.enable);
    gc(Vga::kGcSetReset, c.set_reset);
    gc(Vga::kGcBitMask, c.bit_mask);
    // Read for its side effect only: it loads the latches that the following write combines with.
    m.read8(kVideoSegment, 500);
    m.write8(kVideoSegment, 500, c.cpu);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.plane(p)[500], c.want[p]) << c.what << ", plane " << p;
  }
}

TEST_F(VgaTest, WriteMode1CopiesTheLatchesOfAllFourPlanes) {
  const uint8_t source[4] = {0x11, 0x22, 0x44, 0x88};
  for (int p = 0; p < 4; ++p) vga.writable_plane(p)[100] = source[p];
  gc(Vga::kGcBitMask, 0x00);  // write mode 1 ignores the bit mask
  m.read8(kVideoSegment, 100);
  gc(Vga::kGcMode, 0x01);
  // FFh matches none of the source bytes, so a write that used the processor's data would show up
  // at offset 200.
  m.write8(kVideoSegment, 200, 0xFF);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.plane(p)[200], source[p]) << "plane " << p;
  EXPECT_EQ(vga.latches(), (std::array<uint8_t, 4>{0x11, 0x22, 0x44, 0x88})) << "writes leave the latches";
}

TEST_F(VgaTest, ReadMode1MarksThePixelsOfTheCompareColour) {
  // Pixels 0-7 in colours 5, 5, 7, 0, 15, 5, 4, 1.
  const int colours[8] = {5, 5, 7, 0, 15, 5, 4, 1};
  for (int p = 0; p < 4; ++p) {
    uint8_t b = 0;
    // Spreads each colour over the planes: bit p of pixel x goes to plane p at bit 7 - x, so pixel
    // 0 lands in the top bit.
    for (int x = 0; x < 8; ++x) b = static_cast<uint8_t>(b | (((colours[x] >> p) & 1) << (7 - x)));
    vga.writable_plane(p)[0] = b;
  }
  // Bit 3 of the mode register selects read mode 1, where a read returns one bit per pixel instead
  // of a plane's byte.
  gc(Vga::kGcMode, 0x08);
  gc(Vga::kGcColourCompare, 5);
  gc(Vga::kGcColourDontCare, 0x0F);
  // Colour 5 is at pixels 0, 1 and 5, which are bits 7, 6 and 2.
  EXPECT_EQ(m.read8(kVideoSegment, 0), 0b11000100);
  gc(Vga::kGcColourDontCare, 0x05);  // planes 0 and 2 only: colours 5, 7, 15 match
  EXPECT_EQ(m.read8(kVideoSegment, 0), 0b11101100);
  // With no plane taking part in the comparison nothing can differ, so all eight pixels match.
  gc(Vga::kGcColourDontCare, 0x00);
  EXPECT_EQ(m.read8(kVideoSegment, 0), 0xFF);
}

// The block and fill paths must give exactly what the same bytes written one at a time give.
TEST_F(VgaTest, BlockAndFillPathsEqualByteWrites) {
  struct Setting {
    uint8_t map_mask, mode, rotate, enable, set_reset, bit_mask;
  };
  const Setting settings[] = {
      {0x0F, 0x00, 0x00, 0x0, 0x0, 0xFF},  // the plain path
      {0x05, 0x00, 0x18, 0x0, 0x0, 0xFF},  // XOR, some planes
      {0x0F, 0x00, 0x00, 0x3, 0x2, 0xFF},  // set/reset on two planes
      {0x0F, 0x00, 0x02, 0x0, 0x0, 0x3C},  // rotated, bit mask
      {0x0F, 0x01, 0x00, 0x0, 0x0, 0xFF},  // latch copy
      {0x0E, 0x02, 0x10, 0x0, 0x0, 0xF0},  // write mode 2, OR
      {0x0F, 0x03, 0x01, 0x0, 0xA, 0xFF},  // write mode 3
  };
  std::vector<uint8_t> data(3000);
  std::mt19937 rng(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (const Setting& s : settings) {
    // A new second machine for each setting takes the slow path, while the fixture's machine takes
    // the block and fill paths from the same starting state.
    Machine m2;
    Vga byte_vga(m2);
    byte_vga.set_mode(VideoMode::Graphics640x480);
    fill_planes(3);
    // The planes must be equal before the writes, since XOR, OR and partial masks leave results
    // that depend on the old contents or the latches.
    for (int p = 0; p < 4; ++p) std::ranges::copy(vga.plane(p), byte_vga.writable_plane(p).begin());
    for (Machine* mm : {&m, &m2}) {
      // Raw ports are used because the fixture's helpers reach only its own machine. All the
      // registers in a setting are written, so nothing carries over from the previous one.
      mm->out8(0x3C4, 2), mm->out8(0x3C5, s.map_mask);
      const uint8_t regs[][2] = {
          {5, s.mode}, {3, s.rotate}, {1, s.enable}, {0, s.set_reset}, {8, s.bit_mask}};
      for (const auto& r : regs) mm->out8(0x3CE, r[0]), mm->out8(0x3CF, r[1]);
      mm->read8(kVideoSegment, 0x9000);  // latches from random bytes
    }
    // The block starts near the top of the page, so it also wraps to offset 0.
    m.write_block(kVideoSegment, 0xF800, data);
    m.fill(kVideoSegment, 0x4000, 0x6B, 700);
    // 2048 bytes fit between F800h and FFFFh; the other 952 go to offsets 0 to 951. The cast to 16
    // bits makes the same wrap here.
    for (size_t i = 0; i < data.size(); ++i)
      m2.write8(kVideoSegment, static_cast<uint16_t>(0xF800 + i), data[i]);
    for (uint16_t i = 0; i < 700; ++i) m2.write8(kVideoSegment, static_cast<uint16_t>(0x4000 + i), 0x6B);
    // Compares whole planes, so a stray write outside the two ranges fails too.
    for (int p = 0; p < 4; ++p) {
      EXPECT_TRUE(std::ranges::equal(vga.plane(p), byte_vga.plane(p)))
          << "map mask " << int{s.map_mask} << " mode " << int{s.mode} << " rotate " << int{s.rotate}
          << ", plane " << p;
    }
  }
}

TEST_F(VgaTest, BlockReadEqualsByteReadsAndLeavesTheLastLatches) {
  fill_planes(9);
  // 00h reads the plane chosen by the map select, and 08h reads by colour compare. Both sets of
  // registers are loaded, and each round uses the one its mode needs.
  for (uint8_t mode : {0x00, 0x08}) {
    gc(Vga::kGcMode, mode);
    gc(Vga::kGcReadMapSelect, 2);
    gc(Vga::kGcColourCompare, 0x0B);
    gc(Vga::kGcColourDontCare, 0x0F);
    std::vector<uint8_t> block(2000);
    m.read_block(kVideoSegment, 0xFC00, block);  // wraps past FFFFh
    // Kept as a copy before the byte reads below replace the latches. 2000 bytes from FC00h end at
    // offset 975, which is also the last offset the loop reads.
    const std::array<uint8_t, 4> latches = vga.latches();
    for (size_t i = 0; i < block.size(); ++i) {
      ASSERT_EQ(block[i], m.read8(kVideoSegment, static_cast<uint16_t>(0xFC00 + i)))
          << "read mode " << int{mode};
    }
    EXPECT_EQ(latches, vga.latches()) << "the latches hold the bytes of the last offset read";
  }
}

TEST_F(VgaTest, EveryByteMovedCostsVideoTime) {
  // The unit comes from the clock's own cost table, so the test checks the number of bytes charged
  // and not a particular speed.
  const uint64_t unit = m.clock().costs().video_byte_ns;
  std::vector<uint8_t> plane(38400, 0x55);
  uint64_t t = m.clock().now_ns();
  m.write_block(kVideoSegment, 0, plane);
  EXPECT_EQ(m.clock().now_ns() - t, 38400 * unit);
  t = m.clock().now_ns();
  m.read_block(kVideoSegment, 0, plane);
  m.fill(kVideoSegment, 0, 0, 100);
  m.write8(kVideoSegment, 0, 1);
  EXPECT_EQ(m.clock().now_ns() - t, (38400 + 100 + 1) * unit);
}

TEST_F(VgaTest, DacTakesRedGreenBlueAndKeepsTheLowSixBits) {
  m.out8(0x3C8, 10);
  // Only six bits are kept: 99h becomes 19h = 25, and 40h becomes 0.
  m.out8(0x3C9, 0x99);
  m.out8(0x3C9, 0x40);
  EXPECT_EQ(vga.dac(10), Rgb{}) << "the register changes only when its blue arrives";
  m.out8(0x3C9, 0x3F);
  EXPECT_EQ(vga.dac(10), (Rgb{25, 0, 63}));
  dac(255, Rgb{1, 2, 3});
  // Sends no index on purpose: these bytes must land wherever the write index went after register
  // 255.
  m.out8(0x3C9, 4), m.out8(0x3C9, 5), m.out8(0x3C9, 6);
  EXPECT_EQ(vga.dac(0), (Rgb{4, 5, 6})) << "the write index wraps from 255 to 0";

  // Port 3C7h sets the read index, after which the three reads of 3C9h return red, green and blue
  // in turn.
  m.out8(0x3C7, 10);
  EXPECT_EQ(m.in8(0x3C7), 3) << "DAC state after a read index";
  EXPECT_EQ(m.in8(0x3C9), 25);
  EXPECT_EQ(m.in8(0x3C9), 0);
  EXPECT_EQ(m.in8(0x3C9), 63);
  EXPECT_EQ(m.in8(0x3C9), 0) << "the read index moved on to register 11";
}

TEST_F(VgaTest, AttributeFlipFlopIsResetByReadingInputStatus) {
  m.in8(0x3DA);
  m.out8(0x3C0, 0x20 | 5);
  m.out8(0x3C0, 9);
  EXPECT_EQ(vga.attribute_palette(5), 9);
  m.out8(0x3C0, 0x20 | 6);  // the flip-flop is back at "index"
  m.out8(0x3C0, 10);
  EXPECT_EQ(vga.attribute_palette(6), 10);
  m.out8(0x3C0, 0x20 | 7);  // index 7 ...
  m.in8(0x3DA);             // ... abandoned: the next byte is an index again
  // Without the reset this byte, 31h, would be taken as data for palette register 7. As an index
  // it selects register 11h, the overscan colour.
  m.out8(0x3C0, 0x20 | 0x11);
  m.out8(0x3C0, 0x2A);
  EXPECT_EQ(vga.attribute_palette(7), 7);
  EXPECT_EQ(vga.overscan(), 0x2A);
  EXPECT_EQ(m.in8(0x3C1), 0x2A) << "3C1h reads the selected register";
}

// Guest code polls this bit to wait for retrace to begin or end. The wanted value must turn up by
// the third read; a third miss ends the test, so a stuck bit cannot loop forever.
TEST_F(VgaTest, RetraceBitChangesSoThatWaitLoopsEnd) {
  for (uint8_t bit_wanted : {0x08, 0x00, 0x08}) {
    int reads = 0;
    while ((m.in8(0x3DA) & 0x08) != bit_wanted) ASSERT_LT(++reads, 3);
  }
}

TEST_F(VgaTest, RenderMatchesAPixelByPixelReference) {
  fill_planes(42);
  std::mt19937 rng(5);
  for (int i = 0; i < 256; ++i) {
    vga.set_dac(i, Rgb{static_cast<uint8_t>(rng() & 63), static_cast<uint8_t>(rng() & 63),
                       static_cast<uint8_t>(rng() & 63)});
  }
  // Gives sixteen different entries, none equal to its own index (0 maps to 3, 9 maps to 66 & 63 =
  // 2), so a renderer that skipped the attribute palette would not match.
  for (int i = 0; i < 16; ++i) attr(static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7 + 3) & 0x3F));
  EXPECT_EQ(frame(), reference_frame(vga));
}

// Worked values: 1 widens to 4, 42 to 168 | 2 = 170, and 32 to 128 | 2 = 130.
TEST_F(VgaTest, PixelBytesAreRedGreenBlueAlphaWidenedFromSixBits) {
  vga.set_dac(1, Rgb{63, 21, 1});
  vga.set_dac(2, Rgb{42, 0, 32});
  vga.writable_plane(0)[0] = 0x80;  // pixel 0 in colour 1
  vga.writable_plane(1)[0] = 0x40;  // pixel 1 in colour 2
  const std::vector<uint32_t> f = frame();
  uint8_t bytes[8];
  std::memcpy(bytes, f.data(), 8);
  EXPECT_EQ((std::array<uint8_t, 8>{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6],
                                    bytes[7]}),
            (std::array<uint8_t, 8>{255, 85, 4, 255, 170, 0, 130, 255}));
}

// Follows one pixel through both lookups: colour 1 goes to palette entry 9, then 9 & 0Eh = 8 picks
// the DAC register. Each of the three registers lights a different component.
TEST_F(VgaTest, AttributePaletteAndPixelMaskChooseTheDacRegister) {
  vga.set_dac(1, Rgb{10, 0, 0});
  vga.set_dac(9, Rgb{0, 50, 0});
  vga.set_dac(8, Rgb{0, 0, 33});
  vga.writable_plane(0)[0] = 0x80;  // pixel 0 in colour 1
  EXPECT_EQ(frame()[0], expected_pixel(vga.dac(1)));
  attr(1, 9);
  EXPECT_EQ(frame()[0], expected_pixel(vga.dac(9))) << "colour 1 now shows DAC register 9";
  m.out8(0x3C6, 0x0E);
  EXPECT_EQ(frame()[0], expected_pixel(vga.dac(8))) << "the pixel mask clears bit 0 of the DAC index";
}

TEST_F(VgaTest, ClearedPaletteSourceShowsOnlyTheOverscanColour) {
  fill_planes(2);
  vga.set_dac(16, Rgb{7, 8, 9});
  // The overscan register holds a DAC index, not a colour, so register 16 is loaded with the
  // colour to look for.
  attr(Vga::kAttrOverscan, 16);
  m.in8(0x3DA);
  m.out8(0x3C0, 0x03);  // index 3 without bit 5: the palette is open to the processor
  const std::vector<uint32_t> f = frame();
  EXPECT_TRUE(std::ranges::all_of(f, [&](uint32_t px) { return px == expected_pixel(Rgb{7, 8, 9}); }));
  // Completes the pair begun by the index 3 above. Without it the flip-flop would still expect
  // data, and the 20h below would be stored in the palette instead of turning the display back on.
  m.out8(0x3C0, 3);
  m.out8(0x3C0, 0x20);  // index with bit 5 again: the display reads the palette
  EXPECT_EQ(frame(), reference_frame(vga));
}

TEST_F(VgaTest, ColourOnlyRenderEqualsAFullRenderAfterPaletteChanges) {
  fill_planes(11);
  std::vector<uint32_t> fast(vga.frame_pixels());
  vga.render_colours(fast);  // no render before: a full one
  EXPECT_EQ(fast, reference_frame(vga));
  for (int step = 0; step < 3; ++step) {
    // Each step changes all sixteen DAC registers, and the last also redirects palette entry 3, so
    // both kinds of colour change are covered.
    for (int i = 0; i < 16; ++i)
      dac(static_cast<uint8_t>(i), Rgb{uint8_t(i * 4 + step), uint8_t(63 - i), uint8_t(step * 20)});
    if (step == 2) attr(3, 12);
    // Taken just before the colour-only render, to show that drawing does not count as a change to
    // display memory.
    const uint64_t memory = vga.memory_generation();
    vga.render_colours(fast);
    EXPECT_EQ(fast, reference_frame(vga)) << "step " << step;
    EXPECT_EQ(vga.memory_generation(), memory);
  }
  const uint64_t colours = vga.colour_generation();
  const uint64_t memory = vga.memory_generation();
  m.write8(kVideoSegment, 0, 0xFF);
  EXPECT_GT(vga.memory_generation(), memory);
  EXPECT_EQ(vga.colour_generation(), colours) << "a memory write is not a colour change";
}

// A graphics frame keeps no colour numbers: a colour-only render after the planes changed shows them as
// they are now, and the numbers of a render are read from the planes it drew.
TEST_F(VgaTest, GraphicsFramesComeFromThePlanesAsTheyAre) {
  fill_planes(5);
  std::vector<uint32_t> f = frame();
  // EEh lies outside the colour range 0 to 15, so a pixel left unwritten cannot pass for a right
  // answer.
  std::vector<uint8_t> numbers(f.size(), 0xEE);
  vga.colour_numbers(numbers);
  for (size_t i = 0; i < numbers.size(); ++i) {
    int n = 0;
    for (int p = 0; p < 4; ++p) n |= ((vga.plane(p)[i / 8] >> (7 - i % 8)) & 1) << p;
    ASSERT_EQ(numbers[i], n) << "pixel " << i;
    ASSERT_EQ(f[i], vga.colours()[numbers[i]]) << "pixel " << i;
  }
  // No full render follows this write, so a colour-only render that reused anything from the
  // earlier frame would show the old picture.
  fill_planes(6);
  dac(3, Rgb{1, 2, 3});
  vga.render_colours(f);
  EXPECT_EQ(f, reference_frame(vga)) << "a colour-only render after a write to the planes";
  EXPECT_THROW(vga.colour_numbers(std::span<uint8_t>(numbers).first(640 * 400)), std::invalid_argument);
}

// Every code path of the renderer that this host runs against the obvious per-pixel loop, for the
// planes and for colour numbers in blocks (text frames); and the colour numbers read from the planes.
TEST(VgaRenderPathsTest, EveryPathMatchesThePixelLoop) {
  std::mt19937 rng(77);
  std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(render::kPlaneScanBytes));
  for (auto& plane : planes) {
    for (uint8_t& b : plane) b = static_cast<uint8_t>(rng());
  }
  // Runs of one colour, too: whole bytes of 0x00 and 0xFF in every plane.
  for (size_t off = 0; off < 4096; ++off) {
    // The colour is (off / 64) & 15, one bit per plane: at offset 320 it is 5, so planes 0 and 2
    // hold FFh. Each run covers 64 bytes, or 512 pixels, and the sixteen colours repeat every 1024
    // bytes.
    for (size_t p = 0; p < 4; ++p) planes[p][off] = (off / 64 >> p) & 1 ? 0xFF : 0x00;
  }
  const std::array<const uint8_t*, 4> plane_data = {planes[0].data(), planes[1].data(), planes[2].data(),
                                                    planes[3].data()};
  const auto random_colours = [&] {
    render::Colours c{};
    for (uint32_t& px : c) px = rgba_pixel(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    return c;
  };
  // Two tables are needed so that a path holding on to the colours of an earlier call would be
  // caught.
  const render::Colours first = random_colours();
  const render::Colours second = random_colours();
  std::vector<uint8_t> numbers(640 * 480);
  for (size_t i = 0; i < numbers.size(); ++i) {
    int n = 0;
    for (int p = 0; p < 4; ++p) n |= ((planes[p][i / 8] >> (7 - i % 8)) & 1) << p;
    numbers[i] = static_cast<uint8_t>(n);
  }
  std::vector<uint8_t> blocks(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    // Reorders the same numbers within each block, as text frames store them: pixel 45 is pixel 5
    // of byte 1 in its block, and block_slot gives its place there.
    blocks[i / render::kBlockPixels * render::kBlockPixels + render::block_slot(i % 32 / 8, i % 8)] =
        numbers[i];
  }
  const auto pixel_loop = [&](const render::Colours& colours) {
    std::vector<uint32_t> f(numbers.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = colours[numbers[i]];
    return f;
  };
  int paths = 0;
  for (render::Path path : {render::Path::Plain, render::Path::Avx2, render::Path::Avx512}) {
    // A path whose instructions the host lacks must not be called at all, so it is skipped rather
    // than counted as a failure.
    if (!render::available(path)) continue;
    ++paths;
    std::vector<uint32_t> f(640 * 480, 0x12345678);
    render::planes_to_frame(path, plane_data, f, first);
    EXPECT_EQ(f, pixel_loop(first)) << "path " << static_cast<int>(path);
    render::planes_to_frame(path, plane_data, f, second);
    EXPECT_EQ(f, pixel_loop(second)) << "path " << static_cast<int>(path) << ", other colours";
    // The frame already holds the right answer for these colours. Without this reset, a function
    // that wrote nothing would pass.
    std::fill(f.begin(), f.end(), 0x12345678);
    render::numbers_to_frame(path, blocks, f, second);
    EXPECT_EQ(f, pixel_loop(second)) << "path " << static_cast<int>(path) << ", colour numbers";
    // Planes and frame at addresses of no vector alignment, the frame between two guard pixels that
    // no path may touch.
    std::vector<uint8_t> odd_planes(4 * render::kPlaneScanBytes + 8);
    std::array<const uint8_t*, 4> odd_data{};
    for (size_t p = 0; p < 4; ++p) {
      // Starting at byte 1 and leaving a one-byte gap between planes gives them unaligned
      // addresses. With N bytes per plane the last one ends at 4N + 4, inside the 4N + 8
      // allocated.
      uint8_t* at = odd_planes.data() + 1 + p * (render::kPlaneScanBytes + 1);
      std::copy(planes[p].begin(), planes[p].end(), at);
      odd_data[p] = at;
    }
    std::vector<uint32_t> guarded(640 * 480 + 2, 0xA5A5A5A5);
    // Leaves out the first and last pixel, which serve as guards, and so begins four bytes into
    // the buffer.
    const std::span<uint32_t> inner(guarded.data() + 1, 640 * 480);
    render::planes_to_frame(path, odd_data, inner, first);
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), pixel_loop(first).begin()))
        << "path " << static_cast<int>(path) << ", unaligned planes and frame";
    EXPECT_EQ(guarded.front(), 0xA5A5A5A5u) << "path " << static_cast<int>(path);
    EXPECT_EQ(guarded.back(), 0xA5A5A5A5u) << "path " << static_cast<int>(path);
  }
  // If no path was available, the loop above would have checked nothing and the test would still
  // pass.
  EXPECT_GE(paths, 1);
  EXPECT_EQ(render::available(render::best_path()), true);
  std::vector<uint8_t> rows(numbers.size(), 0xEE);
  render::planes_to_numbers(plane_data, rows);
  EXPECT_EQ(rows, numbers);
  std::fill(rows.begin(), rows.end(), 0xEE);
  render::numbers_in_rows(blocks, rows);
  EXPECT_EQ(rows, numbers);
}

TEST_F(VgaTest, WrongFrameSizeIsRefused) {
  // The size of a text frame, which is too small for the 480 lines of mode 12h.
  std::vector<uint32_t> small(640 * 400);
  EXPECT_THROW(vga.render(small), std::invalid_argument);
}

class VgaTextTest : public VgaTest {
 protected:
  // The base constructor has already set mode 12h, so this is also a switch from graphics to text.
  // The DAC colours are all different, so a wrong colour number cannot go unnoticed.
  VgaTextTest() {
    vga.set_mode(VideoMode::Text80x25);
    for (int i = 0; i < 16; ++i) vga.set_dac(i, Rgb{uint8_t(i * 4), uint8_t(i), uint8_t(63 - i)});
  }
  // A cell is a character byte followed by its attribute byte, so row 1, column 5 starts at (80 +
  // 5) * 2 = 170. The bytes go straight into the machine's memory, not through its write calls.
  void cell(int row, int col, uint8_t ch, uint8_t at) {
    m.ram()[Vga::kTextBufferLinear + (row * 80 + col) * 2] = ch;
    m.ram()[Vga::kTextBufferLinear + (row * 80 + col) * 2 + 1] = at;
  }
  // Goes straight to the DAC, so it stands for a text colour only while the attribute palette maps
  // that number to itself.
  uint32_t colour(int i) { return expected_pixel(vga.dac(i)); }
};

TEST_F(VgaTextTest, CellsAreDrawnWithTheFontInTheirAttributeColours) {
  const Font& font = Font::cp437();
  cell(0, 0, 'A', 0x1E);
  cell(24, 79, 0xDB, 0x0C);
  m.out8(0x3D4, Vga::kCrtcCursorStart), m.out8(0x3D5, 0x20);  // cursor off
  const std::vector<uint32_t> f = frame();
  ASSERT_EQ(f.size(), 640u * 400u);
  for (int line = 0; line < 16; ++line) {
    for (int x = 0; x < 8; ++x) {
      const bool on = (font.glyph('A')[line] >> (7 - x)) & 1;
      ASSERT_EQ(f[line * 640 + x], colour(on ? 14 : 1)) << "line " << line << " x " << x;
      ASSERT_EQ(f[(384 + line) * 640 + 632 + x], colour(12)) << "the full block of the last cell";
    }
  }
}

TEST_F(VgaTextTest, BlinkBitLimitsTheBackgroundAndCursorFillsItsLines) {
  // Background nibble Ch reads as 4 while its top bit means blink, and as 12 once blinking is off.
  // A space shows nothing but background.
  cell(0, 0, ' ', 0xC7);
  cell(1, 5, ' ', 0x02);
  m.out8(0x3D4, Vga::kCrtcCursorStart), m.out8(0x3D5, 14);
  m.out8(0x3D4, Vga::kCrtcCursorEnd), m.out8(0x3D5, 15);
  m.out8(0x3D4, Vga::kCrtcCursorHigh), m.out8(0x3D5, 0);
  m.out8(0x3D4, Vga::kCrtcCursorLow), m.out8(0x3D5, 85);
  std::vector<uint32_t> f = frame();
  EXPECT_EQ(f[0], colour(4)) << "with blinking on, background bit 7 is the blink bit";
  EXPECT_EQ(f[(16 + 13) * 640 + 40], colour(0)) << "above the cursor lines";
  EXPECT_EQ(f[(16 + 14) * 640 + 40], colour(2)) << "cursor lines are in the cell's foreground";
  EXPECT_EQ(f[(16 + 15) * 640 + 47], colour(2));
  attr(Vga::kAttrModeControl, 0x04);  // blinking off: bright backgrounds
  f = frame();
  EXPECT_EQ(f[0], colour(12));
}

}  // namespace
}  // namespace qim::pc
