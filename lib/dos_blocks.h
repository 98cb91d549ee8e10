// The working buffers of QIMLOAD and QIMSAVE: DOS memory blocks of the running program, allocated with
// INT 21h 48h and filled with zeros at every call, released with 49h (last first) before the call
// returns.
//
// There is no destructor that frees: a routine that is cut short (a run-time error, the machine
// stopping) leaves its blocks to DOS, which releases every block of a program when it ends, as it would
// on a PC. A routine releases its blocks itself on every normal way out.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/hw/machine.h"

namespace qim::lib {

class DosBlocks {
 public:
  explicit DosBlocks(pc::Machine& m) : m_(m) {}
  DosBlocks(const DosBlocks&) = delete;
  DosBlocks& operator=(const DosBlocks&) = delete;

  // A zero-filled block of at least `bytes` bytes (at most 65535); its segment, or 0 when DOS has no
  // memory for it.
  uint16_t allocate(uint32_t bytes);
  // Frees every block allocated here, the last one first.
  void release();

 private:
  pc::Machine& m_;
  std::vector<uint16_t> segments_;
};

}  // namespace qim::lib
