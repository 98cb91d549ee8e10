#include "lib/qim_image.h"

#include <cassert>

#include "lib/qim_image_blocks.h"

namespace qim::lib {

namespace {
constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint16_t kParagraphBytes = 16;
}  // namespace

uint16_t DosBlocks::allocate(uint32_t bytes) {
  pc::Regs r;
  r.ax = 0x4800;
  r.bx = static_cast<uint16_t>((bytes + kParagraphBytes - 1) / kParagraphBytes);
  m_.int86(kDosInterrupt, r);
  if (r.carry()) return 0;
  const uint16_t segment = r.ax;
  segments_.push_back(segment);
  m_.fill(segment, 0, 0, bytes);
  return segment;
}

void DosBlocks::release() {
  while (!segments_.empty()) {
    pc::Regs r;
    r.ax = 0x4900;
    r.es = segments_.back();
    m_.int86(kDosInterrupt, r);
    segments_.pop_back();
  }
}

ImageLibrary::ImageLibrary(pc::Process& process, Helpers& helpers, pc::FarPtr name_buffer,
                           PlaneCopy plane_copy)
    : m_(process.machine()), helpers_(helpers), plane_copy_(plane_copy) {
  assert(name_buffer == helpers.name_buffer());
  (void)name_buffer;
}

}  // namespace qim::lib
