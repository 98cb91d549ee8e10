// Processor access to the planes through the graphics controller.
//
// A read loads the four latches from the planes at that offset and returns, in read mode 0, the byte of
// the plane named by read map select; in read mode 1 a bit is 1 where the pixel's colour equals colour
// compare in every plane that colour don't care includes.
//
// A write makes one byte per plane and stores it in the planes that the sequencer map mask enables:
//   write mode 0  the processor byte rotated right by the rotate count; planes with enable set/reset
//                 take 00h or FFh from set/reset instead
//   write mode 1  the latches, unchanged (a fast copy of four planes at once)
//   write mode 2  bit p of the processor byte spread to all 8 bits of plane p
//   write mode 3  set/reset, through a bit mask ANDed with the rotated processor byte
// Modes 0, 2 and 3 then combine the byte with the latch by the function (replace, AND, OR, XOR) and take
// the latch's bits where the bit mask is 0.
//
// The planes' bytes never depend on what the planes held before a write, only on the latches, so a fill
// makes its four bytes once and the block paths copy whole stretches when the write path is plain.
#include <algorithm>
#include <cstring>

#include "pc/hw/vga.h"

namespace qim::pc {

namespace {
constexpr uint8_t kFunctionMask = 0x18;
constexpr uint8_t kReadMode1 = 0x08;

uint8_t rotate_right(uint8_t v, int count) {
  count &= 7;
  return static_cast<uint8_t>((v >> count) | (v << ((8 - count) & 7)));
}

// The four bytes a write of `v` makes; the map mask decides which of them reach memory.
std::array<uint8_t, Vga::kPlanes> compose(const std::array<uint8_t, Vga::kGraphicsRegisters>& gc,
                                          const std::array<uint8_t, Vga::kPlanes>& latch, uint8_t v) {
  const int write_mode = gc[Vga::kGcMode] & 3;
  if (write_mode == 1) return latch;
  const uint8_t set_reset = gc[Vga::kGcSetReset];
  const uint8_t enable = gc[Vga::kGcEnableSetReset];
  const int function = (gc[Vga::kGcDataRotate] & kFunctionMask) >> 3;
  uint8_t bit_mask = gc[Vga::kGcBitMask];
  const uint8_t rotated = rotate_right(v, gc[Vga::kGcDataRotate]);
  if (write_mode == 3) bit_mask &= rotated;
  std::array<uint8_t, Vga::kPlanes> out{};
  for (int p = 0; p < Vga::kPlanes; ++p) {
    const uint8_t sr = (set_reset >> p) & 1 ? 0xFF : 0x00;
    uint8_t d = 0;
    switch (write_mode) {
      case 0:
        d = (enable >> p) & 1 ? sr : rotated;
        break;
      case 2:
        d = (v >> p) & 1 ? 0xFF : 0x00;
        break;
      default:
        d = sr;
        break;
    }
    switch (function) {
      case 1:
        d &= latch[p];
        break;
      case 2:
        d |= latch[p];
        break;
      case 3:
        d ^= latch[p];
        break;
      default:
        break;
    }
    out[p] = static_cast<uint8_t>((d & bit_mask) | (latch[p] & ~bit_mask));
  }
  return out;
}
}  // namespace

bool Vga::plain_writes() const {
  const uint8_t mask = seq_[kSeqMapMask] & 0x0F;
  return (gc_[kGcMode] & 3) == 0 && (gc_[kGcDataRotate] & 7) == 0 && (gc_[kGcEnableSetReset] & mask) == 0 &&
         gc_[kGcBitMask] == 0xFF;
}

uint8_t Vga::load(uint16_t off) {
  for (int p = 0; p < kPlanes; ++p) latch_[p] = plane_data(p)[off];
  if (gc_[kGcMode] & kReadMode1) {
    const uint8_t compare = gc_[kGcColourCompare];
    const uint8_t care = gc_[kGcColourDontCare];
    uint8_t match = 0xFF;
    for (int p = 0; p < kPlanes; ++p) {
      if (!((care >> p) & 1)) continue;
      const uint8_t want = (compare >> p) & 1 ? 0xFF : 0x00;
      match = static_cast<uint8_t>(match & ~(latch_[p] ^ want));
    }
    return match;
  }
  return latch_[gc_[kGcReadMapSelect] & 3];
}

void Vga::store(uint16_t off, uint8_t v) {
  const uint8_t mask = seq_[kSeqMapMask];
  const std::array<uint8_t, kPlanes> bytes = compose(gc_, latch_, v);
  for (int p = 0; p < kPlanes; ++p) {
    if ((mask >> p) & 1) plane_data(p)[off] = bytes[p];
  }
  ++memory_generation_;
}

uint8_t Vga::read8(uint16_t off) {
  m_.clock().charge(Work::VideoByte);
  return load(off);
}

void Vga::write8(uint16_t off, uint8_t v) {
  m_.clock().charge(Work::VideoByte);
  store(off, v);
}

void Vga::read_block(uint16_t off, std::span<uint8_t> out) {
  if (out.empty()) return;
  m_.clock().charge(Work::VideoByte, out.size());
  if (gc_[kGcMode] & kReadMode1) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = load(static_cast<uint16_t>(off + i));
    return;
  }
  const uint8_t* src = plane_data(gc_[kGcReadMapSelect] & 3);
  size_t done = 0;
  while (done < out.size()) {
    const uint16_t at = static_cast<uint16_t>(off + done);
    const size_t piece = std::min<size_t>(out.size() - done, kPlaneBytes - at);
    std::memcpy(out.data() + done, src + at, piece);
    done += piece;
  }
  const uint16_t last = static_cast<uint16_t>(off + out.size() - 1);
  for (int p = 0; p < kPlanes; ++p) latch_[p] = plane_data(p)[last];
}

void Vga::write_block(uint16_t off, std::span<const uint8_t> in) {
  if (in.empty()) return;
  m_.clock().charge(Work::VideoByte, in.size());
  if (!plain_writes()) {
    for (size_t i = 0; i < in.size(); ++i) store(static_cast<uint16_t>(off + i), in[i]);
    return;
  }
  const uint8_t mask = seq_[kSeqMapMask];
  const int function = (gc_[kGcDataRotate] & kFunctionMask) >> 3;
  for (int p = 0; p < kPlanes; ++p) {
    if (!((mask >> p) & 1)) continue;
    uint8_t* dst = plane_data(p);
    const uint8_t latch = latch_[p];
    size_t done = 0;
    while (done < in.size()) {
      const uint16_t at = static_cast<uint16_t>(off + done);
      const size_t piece = std::min<size_t>(in.size() - done, kPlaneBytes - at);
      const uint8_t* src = in.data() + done;
      switch (function) {
        case 0:
          std::memcpy(dst + at, src, piece);
          break;
        case 1:
          for (size_t i = 0; i < piece; ++i) dst[at + i] = src[i] & latch;
          break;
        case 2:
          for (size_t i = 0; i < piece; ++i) dst[at + i] = src[i] | latch;
          break;
        default:
          for (size_t i = 0; i < piece; ++i) dst[at + i] = src[i] ^ latch;
          break;
      }
      done += piece;
    }
  }
  ++memory_generation_;
}

void Vga::fill(uint16_t off, uint8_t v, uint32_t count) {
  if (count == 0) return;
  m_.clock().charge(Work::VideoByte, count);
  const uint8_t mask = seq_[kSeqMapMask];
  const std::array<uint8_t, kPlanes> bytes = compose(gc_, latch_, v);
  const uint32_t span = std::min<uint32_t>(count, kPlaneBytes);  // a longer fill only writes again
  for (int p = 0; p < kPlanes; ++p) {
    if (!((mask >> p) & 1)) continue;
    uint8_t* dst = plane_data(p);
    const uint32_t first = std::min<uint32_t>(span, kPlaneBytes - off);
    std::memset(dst + off, bytes[p], first);
    std::memset(dst, bytes[p], span - first);
  }
  ++memory_generation_;
}

}  // namespace qim::pc
