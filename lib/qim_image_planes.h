// The saver's step for one plane, shared by QIMSAVE and the grabber's capture: plane p of the screen
// through Read Map Select (3CEh index 4) into PlaneBuffer with one FARMOVE of 38400 bytes from
// A000:0000, then its record by the codec's one-pass encoding (marker-valued words with bit 1 flipped)
// into CodeBuffer, low byte first, ready for the caller's single FPUT. Read Map Select is left at p.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/helpers.h"
#include "pc/hw/machine.h"

namespace qim::lib {

class ScreenPlaneEncoder {
 public:
  // The host copies the encoding works in are made here, once, on the heap: a pop-up runs on a small
  // stack of its own.
  ScreenPlaneEncoder();

  // Plane `plane` of the screen as its record in CodeBuffer; returns the record's length in bytes.
  std::size_t encode(pc::Machine& m, Helpers& helpers, int plane, uint16_t plane_buffer,
                     uint16_t code_buffer);

 private:
  std::vector<uint8_t> plane_bytes_;
  std::unique_ptr<codec::Plane> plane_;
  std::vector<uint16_t> code_;
  std::vector<uint8_t> code_bytes_;
};

}  // namespace qim::lib
