// The DOS memory arena: a chain of memory control blocks in RAM, from the first MCB up to the top of
// conventional memory (A000h).
//
// A memory control block is the paragraph just below the memory it describes:
//   00h  byte   'M' (more blocks follow) or 'Z' (the last block)
//   01h  word   owner: the PSP segment of the owning process, 0 = free, 8 = DOS itself
//   03h  word   size of the block in paragraphs, not counting the MCB
//   08h  8 byte owner name, zero-padded when shorter (the program's base name)
// The next control block lies at MCB segment + size + 1; the sizes of all blocks plus one paragraph
// each add up to the whole arena.
//
// Allocation is first fit. Free neighbours are merged as soon as a block is freed or shrunk, so the
// chain never holds two free blocks in a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/hw/machine.h"

namespace qim::pc {

// What the arena functions report; the values are the DOS error codes that 48h-4Ah put in AX.
enum class MemoryError : uint16_t {
  None = 0x00,
  ArenaTrashed = 0x07,  // a control block is destroyed
  InsufficientMemory = 0x08,
  InvalidBlock = 0x09,  // the segment does not name a block of the chain
};

namespace mcb {
inline constexpr uint16_t kSignature = 0x00;
inline constexpr uint16_t kOwner = 0x01;
inline constexpr uint16_t kSizeParas = 0x03;
inline constexpr uint16_t kName = 0x08;
inline constexpr uint16_t kNameBytes = 8;
inline constexpr uint8_t kMore = 'M';
inline constexpr uint8_t kLast = 'Z';
inline constexpr uint16_t kOwnerFree = 0x0000;
inline constexpr uint16_t kOwnerDos = 0x0008;
}  // namespace mcb

// A typed view of one memory control block in the machine's RAM.
class Mcb {
 public:
  Mcb(Machine& m, uint16_t segment) : m_(&m), segment_(segment) {}

  uint16_t segment() const { return segment_; }
  // The first paragraph of the memory the block describes: what 48h returns and 49h takes.
  uint16_t block() const { return static_cast<uint16_t>(segment_ + 1); }
  uint8_t signature() const { return m_->read8(segment_, mcb::kSignature); }
  bool is_last() const { return signature() == mcb::kLast; }
  bool valid() const {
    const uint8_t s = signature();
    return s == mcb::kMore || s == mcb::kLast;
  }
  uint16_t owner() const { return m_->read16(segment_, mcb::kOwner); }
  bool is_free() const { return owner() == mcb::kOwnerFree; }
  uint16_t size_paras() const { return m_->read16(segment_, mcb::kSizeParas); }
  std::string name() const;
  // Where the next control block lies (meaningless for the last one).
  uint32_t next_segment() const { return uint32_t{segment_} + size_paras() + 1; }

  void set_signature(uint8_t s) { m_->write8(segment_, mcb::kSignature, s); }
  void set_owner(uint16_t psp) { m_->write16(segment_, mcb::kOwner, psp); }
  void set_size_paras(uint16_t paras) { m_->write16(segment_, mcb::kSizeParas, paras); }
  void set_name(std::string_view name);
  // A fresh control block: signature, owner and size, the rest of the paragraph zero.
  void init(uint8_t signature, uint16_t owner, uint16_t size_paras);

 private:
  Machine* m_;
  uint16_t segment_;
};

class DosMemory {
 public:
  DosMemory(Machine& m, uint16_t first_mcb, uint16_t end_segment);

  uint16_t first_mcb() const { return first_mcb_; }
  uint16_t end_segment() const { return end_segment_; }

  // One free block over the whole arena.
  void format();

  struct Allocation {
    uint16_t segment{0};  // the new block (valid when error is None)
    MemoryError error{MemoryError::None};
    uint16_t largest_paras{0};  // the largest free block, when there is not enough memory
  };
  Allocation allocate(uint16_t paras, uint16_t owner);

  // Frees the block at `segment` (one paragraph above its MCB). Code registered in the freed memory is
  // removed from the machine: a vector left pointing there faults instead of running stale host code.
  MemoryError free(uint16_t segment);

  struct Resize {
    MemoryError error{MemoryError::None};
    uint16_t max_paras{0};  // the most this block could have, when growing failed
  };
  Resize resize(uint16_t segment, uint16_t paras);

  // The MCB of a block of the chain, or nothing (not a block, or the chain is broken: see check()).
  std::optional<Mcb> find(uint16_t segment);
  // Block segments (not MCB segments) of every block that `owner` owns, in chain order.
  std::vector<uint16_t> blocks_of(uint16_t owner);
  uint16_t largest_free_paras();
  // ArenaTrashed when a signature is wrong or a block runs past the end of the arena.
  MemoryError check();

 private:
  // Calls fn(mcb) for each block in order until fn returns false; ArenaTrashed on a broken chain.
  template <typename Fn>
  MemoryError walk(Fn fn);
  void merge_free();
  void lose_code(uint16_t first_segment, uint32_t paras);

  Machine& m_;
  uint16_t first_mcb_;
  uint16_t end_segment_;
};

}  // namespace qim::pc
