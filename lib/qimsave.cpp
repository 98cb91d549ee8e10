// QIMSAVE: the mode-12h screen and DAC registers 0 to 15 into a QIM file, in five writes.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/qim_image.h"
#include "lib/qim_image_blocks.h"
#include "pc/vga.h"

namespace qim::lib {

namespace {

using codec::kMaxPlaneCodeWords;
using codec::kPaletteBytes;
using codec::kPlaneBytes;
using codec::kPlaneWords;

constexpr uint8_t kVideoInterrupt = 0x10;
constexpr uint16_t kVideoSegment = pc::Vga::kVideoSegment;
constexpr uint16_t kGraphicsIndex = pc::Vga::kGcIndexPort;
constexpr uint16_t kGraphicsData = pc::Vga::kGcDataPort;
constexpr uint8_t kReadMapSelectIndex = pc::Vga::kGcReadMapSelect;
constexpr int kPlaneCount = 4;

constexpr uint32_t kPaletteBufferBytes = 25 * 2;
constexpr uint32_t kPlaneBufferBytes = kPlaneBytes;
constexpr uint32_t kCodeBufferBytes = kMaxPlaneCodeWords * 2;

}  // namespace

void ImageLibrary::QIMSAVE(const std::string& name) {
  DosBlocks blocks(m_);
  const uint16_t PaletteBuffer = blocks.allocate(kPaletteBufferBytes);
  if (PaletteBuffer == 0) return blocks.release();

  const std::string file_name = name + ".qim";
  helpers_.FCREATE(file_name);
  int16_t handle = -1;
  helpers_.FOPEN(file_name, handle);

  pc::Regs r;
  r.ax = 0x1017;
  r.bx = 0;
  r.cx = 16;
  r.es = PaletteBuffer;
  r.dx = 0;
  m_.int86(kVideoInterrupt, r);
  helpers_.FPUT(handle, PaletteBuffer, 0, static_cast<int16_t>(kPaletteBytes));

  const uint16_t PlaneBuffer = blocks.allocate(kPlaneBufferBytes);
  const uint16_t CodeBuffer = PlaneBuffer ? blocks.allocate(kCodeBufferBytes) : 0;
  if (CodeBuffer != 0) {
    // Host copies on the heap: a pop-up may run this on a small stack of its own.
    std::vector<uint8_t> plane_bytes(kPlaneBytes);
    auto plane = std::make_unique<codec::Plane>();
    std::vector<uint16_t> code(kMaxPlaneCodeWords);
    std::vector<uint8_t> code_bytes(kCodeBufferBytes);
    for (int p = 0; p < kPlaneCount; ++p) {
      m_.out8(kGraphicsIndex, kReadMapSelectIndex);
      m_.out8(kGraphicsData, static_cast<uint8_t>(p));
      helpers_.FARMOVE(kVideoSegment, 0, PlaneBuffer, 0, static_cast<uint16_t>(kPlaneBytes));

      // The encoding is the codec's one-pass rule, with plane words that equal a marker written with
      // bit 1 flipped; CodeBuffer holds it in file order before its single write.
      m_.read_block(PlaneBuffer, 0, plane_bytes);
      codec::plane_from_bytes(std::span<const uint8_t, kPlaneBytes>(plane_bytes.data(), kPlaneBytes), *plane);
      const codec::EncodeResult encoded = codec::encode_plane(*plane, code);
      const size_t bytes = codec::store_words_le(std::span(code).first(encoded.words), code_bytes);
      m_.write_block(CodeBuffer, 0, std::span<const uint8_t>(code_bytes).first(bytes));
      helpers_.FPUT(handle, CodeBuffer, 0, static_cast<int16_t>(bytes));
    }
  }
  helpers_.FCLOSE(handle);
  blocks.release();
}

}  // namespace qim::lib
