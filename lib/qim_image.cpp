/*
 * Tracks zero-filled DOS memory blocks so that one release call frees them all, and binds the
 * image library to its helper routines.
 */
#include "lib/qim_image.h"

#include <cassert>

#include "lib/dos_blocks.h"
#include "pc/dos/calls.h"

namespace qim::lib {

namespace {
constexpr uint16_t kParagraphBytes = 16;
}  // namespace

uint16_t DosBlocks::allocate(uint32_t bytes) {
  // Rounds up to whole paragraphs: 38402 bytes give 38417 / 16 = 2401.
  const pc::DosResult<uint16_t> block =
      pc::allocate_memory(m_, static_cast<uint16_t>((bytes + kParagraphBytes - 1) / kParagraphBytes));
  if (!block.ok()) return 0;
  const uint16_t segment = block.value;
  segments_.push_back(segment);
  m_.fill(segment, 0, 0, bytes);
  return segment;
}

void DosBlocks::release() {
  // Newest first; the emptied list makes a second call harmless.
  while (!segments_.empty()) {
    (void)pc::free_memory(m_, segments_.back());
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
