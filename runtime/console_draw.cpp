// The console's drawing in mode 12h: filled boxes and the capture and put of rectangles.
//
// The console draws through the processor write path only (write mode 0, no set/reset, no rotation, bit
// mask FFh) and selects planes with the Sequencer map mask and the Graphics Controller read map. Bytes
// that a shape covers only in part are merged on the host side after a read of the same plane, so the
// write path never needs the bit mask or the latches.
#include <algorithm>
#include <vector>

#include "base/little_endian.h"
#include "pc/hw/vga.h"
#include "runtime/console.h"

namespace qim::runtime {

using namespace qim::pc;

namespace {

// The screen of mode 12h as the adapter has it.
constexpr int kWidth = Vga::kGraphicsWidth;
constexpr int kHeight = Vga::kGraphicsHeight;
constexpr int kBytesPerRow = Vga::kBytesPerRow;
constexpr int kPlanes = Vga::kPlanes;
// Two words, low byte first: the width in pixels, then the height in rows.
constexpr uint32_t kHeaderBytes = 4;

// Far memory by linear address, so that a capture larger than a segment stays in one piece.
FarPtr far_at(FarPtr base, uint32_t offset) {
  // Renormalises the pointer so that its offset is 0 to 15: base 1234h:0010h with offset 20h is
  // linear 12370h, which gives 1237h:0000h.
  const uint32_t linear = base.linear() + offset;
  return {static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0x0F)};
}

// Every piece starts at an offset of at most 0Fh, so its 8000h bytes end by 800Eh and cannot wrap
// round within the segment. An empty span writes nothing.
void write_far(Machine& m, FarPtr base, uint32_t offset, std::span<const uint8_t> bytes) {
  constexpr size_t kPiece = 0x8000;
  for (size_t done = 0; done < bytes.size(); done += kPiece) {
    const FarPtr at = far_at(base, offset + static_cast<uint32_t>(done));
    m.write_block(at.seg, at.off, bytes.subspan(done, std::min(kPiece, bytes.size() - done)));
  }
}

void read_far(Machine& m, FarPtr base, uint32_t offset, std::span<uint8_t> bytes) {
  constexpr size_t kPiece = 0x8000;
  for (size_t done = 0; done < bytes.size(); done += kPiece) {
    const FarPtr at = far_at(base, offset + static_cast<uint32_t>(done));
    m.read_block(at.seg, at.off, bytes.subspan(done, std::min(kPiece, bytes.size() - done)));
  }
}

// Bits set in the mask come from the new byte, the others stay: old FFh, new 00h and mask 1Fh give
// E0h.
uint8_t merge(uint8_t old_byte, uint8_t new_byte, uint8_t mask) {
  return static_cast<uint8_t>((old_byte & ~mask) | (new_byte & mask));
}

}  // namespace

// ---- VGA registers ------------------------------------------------------------------------------------

void Console::vga_write_path() {
  // A word written to the index port carries the register's index in its low byte and the value in
  // its high byte, so the bare index writes 0. For the mode register that also selects read mode
  // 0, without which the read map would have no effect; get_rect calls this for that reason.
  m_.out16(pc::Vga::kGcIndexPort, pc::Vga::kGcEnableSetReset);
  m_.out16(pc::Vga::kGcIndexPort, pc::Vga::kGcDataRotate);
  m_.out16(pc::Vga::kGcIndexPort, pc::Vga::kGcMode);
  m_.out16(pc::Vga::kGcIndexPort, static_cast<uint16_t>(0xFF00 | pc::Vga::kGcBitMask));
}

void Console::vga_map_mask(uint8_t mask) {
  // One bit per plane, so a single write can reach several planes at once.
  m_.out16(pc::Vga::kSeqIndexPort, static_cast<uint16_t>((mask << 8) | pc::Vga::kSeqMapMask));
}

void Console::vga_read_map(uint8_t plane) {
  // Takes a plane number, not a bit: plane 2 is 2 here but 4 in the map mask.
  m_.out16(pc::Vga::kGcIndexPort, static_cast<uint16_t>((plane << 8) | pc::Vga::kGcReadMapSelect));
}

void Console::vga_leave() {
  vga_map_mask(0x0F);
  vga_read_map(0);
}

bool Console::on_screen(int x, int y) const {
  return x >= 0 && x < kWidth && y >= 0 && y < kHeight;
}

// ---- filled box ---------------------------------------------------------------------------------------

void Console::box_filled(int x1, int y1, int x2, int y2, int c) {
  // Checked before clipping, so a bad colour is an error even for a box that lies wholly off the
  // screen.
  if (mode_ != ScreenMode::Graphics || c < 0 || c > 15) runtime_error(RunError::IllegalFunctionCall);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, kWidth - 1);
  y2 = std::min(y2, kHeight - 1);
  // Clipping leaves the corners of an off-screen box crossed: x from 700 to 710 becomes 700 to
  // 639.
  if (x1 > x2 || y1 > y2) return;

  const int first = x1 >> 3;
  const int last = x2 >> 3;
  // For x from 5 to 17 the bytes are 0 to 2, the left mask is 07h, the right mask C0h, and byte 1
  // is filled whole.
  uint8_t left_mask = static_cast<uint8_t>(0xFF >> (x1 & 7));
  const uint8_t right_mask = static_cast<uint8_t>(0xFF << (7 - (x2 & 7)));
  // Both edges in one byte: x from 2 to 5 gives 3Fh & FCh = 3Ch.
  if (first == last) left_mask &= right_mask;

  vga_write_path();
  for (int p = 0; p < kPlanes; ++p) {
    // Planes whose colour bit is 0 are written too, with zeros; otherwise the old pixels' bits
    // would show through.
    const uint8_t value = (c >> p) & 1 ? 0xFF : 0x00;
    // The map mask and the read map must name the same plane, since merge puts back bits just read
    // from it.
    vga_map_mask(static_cast<uint8_t>(1 << p));
    vga_read_map(static_cast<uint8_t>(p));
    for (int y = y1; y <= y2; ++y) {
      const uint16_t row = static_cast<uint16_t>(y * kBytesPerRow);
      const uint16_t left = static_cast<uint16_t>(row + first);
      m_.write8(pc::Vga::kVideoSegment, left,
                merge(m_.read8(pc::Vga::kVideoSegment, left), value, left_mask));
      // The left mask already covers the whole row here; a second write with the right mask alone
      // would paint pixels left of x1.
      if (last == first) continue;
      if (last - first > 1) {
        m_.fill(pc::Vga::kVideoSegment, static_cast<uint16_t>(left + 1), value,
                static_cast<uint32_t>(last - first - 1));
      }
      const uint16_t right = static_cast<uint16_t>(row + last);
      m_.write8(pc::Vga::kVideoSegment, right,
                merge(m_.read8(pc::Vga::kVideoSegment, right), value, right_mask));
    }
  }
  vga_leave();
}

// ---- capture and put ----------------------------------------------------------------------------------

uint32_t Console::capture_bytes(int width, int height) {
  // A 10 x 2 capture takes 4 + 2 * 4 * 2 = 20 bytes; a full screen takes 153604, more than one
  // segment.
  return kHeaderBytes + static_cast<uint32_t>(height) * kPlanes * static_cast<uint32_t>((width + 7) / 8);
}

void Console::get_rect(int x1, int y1, int x2, int y2, FarPtr buffer, uint32_t buffer_bytes) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const int width = x2 - x1 + 1;
  const int height = y2 - y1 + 1;
  if (mode_ != ScreenMode::Graphics || !on_screen(x1, y1) || !on_screen(x2, y2) ||
      buffer_bytes < capture_bytes(width, height)) {
    runtime_error(RunError::IllegalFunctionCall);
  }
  const size_t row_bytes = static_cast<size_t>((width + 7) / 8);
  const int first = x1 >> 3;
  const size_t span = static_cast<size_t>((x2 >> 3) - first + 1);
  const int shift = x1 & 7;
  const uint8_t last_mask = static_cast<uint8_t>(0xFF << (row_bytes * 8 - static_cast<size_t>(width)));

  // Rows in buffer order (row by row, planes 0 to 3 within a row), gathered one plane at a time.
  std::vector<uint8_t> data(static_cast<size_t>(height) * kPlanes * row_bytes);
  std::vector<uint8_t> screen(span + 1, 0);
  vga_write_path();
  for (int p = 0; p < kPlanes; ++p) {
    vga_read_map(static_cast<uint8_t>(p));
    for (int r = 0; r < height; ++r) {
      m_.read_block(pc::Vga::kVideoSegment, static_cast<uint16_t>((y1 + r) * kBytesPerRow + first),
                    std::span(screen).first(span));
      uint8_t* out = data.data() + (static_cast<size_t>(r) * kPlanes + p) * row_bytes;
      for (size_t k = 0; k < row_bytes; ++k) {
        out[k] = static_cast<uint8_t>((screen[k] << shift) | (shift ? screen[k + 1] >> (8 - shift) : 0));
      }
      out[row_bytes - 1] &= last_mask;
    }
  }
  vga_leave();

  std::array<uint8_t, kHeaderBytes> header{};
  base::put_le16(&header[0], static_cast<uint16_t>(width));
  base::put_le16(&header[2], static_cast<uint16_t>(height));
  write_far(m_, buffer, 0, header);
  write_far(m_, buffer, kHeaderBytes, data);
}

void Console::put_rect(int x, int y, FarPtr buffer) {
  std::array<uint8_t, kHeaderBytes> header{};
  read_far(m_, buffer, 0, header);
  const int width = base::le16(&header[0]);
  const int height = base::le16(&header[2]);
  if (mode_ != ScreenMode::Graphics || width < 1 || height < 1 || !on_screen(x, y) ||
      !on_screen(x + width - 1, y + height - 1)) {
    runtime_error(RunError::IllegalFunctionCall);
  }
  const size_t row_bytes = static_cast<size_t>((width + 7) / 8);
  std::vector<uint8_t> data(static_cast<size_t>(height) * kPlanes * row_bytes);
  read_far(m_, buffer, kHeaderBytes, data);

  const int x2 = x + width - 1;
  const int first = x >> 3;
  const size_t span = static_cast<size_t>((x2 >> 3) - first + 1);
  const int shift = x & 7;
  uint8_t left_mask = static_cast<uint8_t>(0xFF >> shift);
  const uint8_t right_mask = static_cast<uint8_t>(0xFF << (7 - (x2 & 7)));
  if (span == 1) left_mask &= right_mask;

  std::vector<uint8_t> screen(span);
  vga_write_path();
  for (int p = 0; p < kPlanes; ++p) {
    vga_map_mask(static_cast<uint8_t>(1 << p));
    vga_read_map(static_cast<uint8_t>(p));
    for (int r = 0; r < height; ++r) {
      const uint8_t* in = data.data() + (static_cast<size_t>(r) * kPlanes + p) * row_bytes;
      for (size_t k = 0; k < span; ++k) {
        const uint8_t here = k < row_bytes ? in[k] : 0;
        const uint8_t before = k > 0 ? in[k - 1] : 0;
        screen[k] = static_cast<uint8_t>((here >> shift) | (shift ? before << (8 - shift) : 0));
      }
      const uint16_t at = static_cast<uint16_t>((y + r) * kBytesPerRow + first);
      if (left_mask != 0xFF) screen[0] = merge(m_.read8(pc::Vga::kVideoSegment, at), screen[0], left_mask);
      if (span > 1 && right_mask != 0xFF) {
        const uint16_t end = static_cast<uint16_t>(at + span - 1);
        screen[span - 1] = merge(m_.read8(pc::Vga::kVideoSegment, end), screen[span - 1], right_mask);
      }
      m_.write_block(pc::Vga::kVideoSegment, at, screen);
    }
  }
  vga_leave();
}

}  // namespace qim::runtime
