/*
 * Copies one plane from the VGA into a DOS buffer, encodes it in host arrays that are reused from
 * call to call, and leaves the record in a second DOS buffer.
 */
#include "lib/qim_image_planes.h"

#include <span>

#include "pc/hw/vga.h"

namespace qim::lib {

using codec::kMaxPlaneCodeWords;
using codec::kPlaneBytes;

ScreenPlaneEncoder::ScreenPlaneEncoder()
    : plane_bytes_(kPlaneBytes),
      plane_(std::make_unique<codec::Plane>()),
      code_(kMaxPlaneCodeWords),
      code_bytes_(kMaxPlaneCodeWords * 2) {}

std::size_t ScreenPlaneEncoder::encode(pc::Machine& m, Helpers& helpers, int plane, uint16_t plane_buffer,
                                       uint16_t code_buffer) {
  // The index goes first: it picks the register that the data write sets, and the copy below
  // depends on that plane selection.
  m.out8(pc::Vga::kGcIndexPort, pc::Vga::kGcReadMapSelect);
  m.out8(pc::Vga::kGcDataPort, static_cast<uint8_t>(plane));
  helpers.FARMOVE(pc::Vga::kVideoSegment, 0, plane_buffer, 0, static_cast<uint16_t>(kPlaneBytes));

  m.read_block(plane_buffer, 0, plane_bytes_);
  codec::plane_from_bytes(std::span<const uint8_t, kPlaneBytes>(plane_bytes_.data(), kPlaneBytes), *plane_);
  const codec::EncodeResult encoded = codec::encode_plane(*plane_, code_);
  // Only the first encoded.words entries belong to this plane; later ones may remain from a longer
  // record.
  const std::size_t bytes = codec::store_words_le(std::span(code_).first(encoded.words), code_bytes_);
  m.write_block(code_buffer, 0, std::span<const uint8_t>(code_bytes_).first(bytes));
  return bytes;
}

}  // namespace qim::lib
