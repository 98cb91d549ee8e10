/*
 * Keeps the DOS memory chain directly in emulated RAM and holds no copy of it, so whatever a
 * program writes over a control block is seen at the next call. Every operation goes through one
 * bounds-checked walk, which reports a broken chain instead of following it. Freeing and resizing
 * check the whole chain before they change anything, then merge free neighbours. Memory given up
 * also loses the host callbacks registered in it. The arena must be formatted before the first
 * allocation.
 */
#include "pc/dos/memory.h"

#include <algorithm>
#include <cassert>

namespace qim::pc {

std::string Mcb::name() const {
  std::string s;
  for (uint16_t i = 0; i < mcb::kNameBytes; ++i) {
    const uint8_t c = m_->read8(segment_, static_cast<uint16_t>(mcb::kName + i));
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// Names over eight bytes are cut, and a name of exactly eight has no terminating zero; name()
// stops at eight for that reason.
void Mcb::set_name(std::string_view name) {
  for (uint16_t i = 0; i < mcb::kNameBytes; ++i) {
    const uint8_t c = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
    m_->write8(segment_, static_cast<uint16_t>(mcb::kName + i), c);
  }
}

void Mcb::init(uint8_t signature, uint16_t owner, uint16_t size_paras) {
  m_->fill(segment_, 0, 0, 16);
  set_signature(signature);
  set_owner(owner);
  set_size_paras(size_paras);
}

DosMemory::DosMemory(Machine& m, uint16_t first_mcb, uint16_t end_segment)
    : m_(m), first_mcb_(first_mcb), end_segment_(end_segment) {
  assert(first_mcb < end_segment);
}

void DosMemory::format() {
  // One paragraph goes to the control block itself: an arena from 0100h to A000h gives a block of
  // 9EFFh paragraphs.
  Mcb(m_, first_mcb_).init(mcb::kLast, mcb::kOwnerFree, static_cast<uint16_t>(end_segment_ - first_mcb_ - 1));
}

template <typename Fn>
MemoryError DosMemory::walk(Fn fn) {
  // Held in 32 bits so that a corrupt size cannot wrap round to a low segment. Each step advances
  // by at least one paragraph, so the loop ends. Blocks after an early stop by fn stay unchecked.
  uint32_t seg = first_mcb_;
  while (true) {
    if (seg >= end_segment_) return MemoryError::ArenaTrashed;
    Mcb b(m_, static_cast<uint16_t>(seg));
    if (!b.valid()) return MemoryError::ArenaTrashed;
    if (b.next_segment() > end_segment_) return MemoryError::ArenaTrashed;
    if (!fn(b)) return MemoryError::None;
    if (b.is_last()) return MemoryError::None;
    seg = b.next_segment();
  }
}

MemoryError DosMemory::check() {
  return walk([](const Mcb&) { return true; });
}

std::optional<Mcb> DosMemory::find(uint16_t segment) {
  std::optional<Mcb> found;
  const MemoryError e = walk([&](const Mcb& b) {
    if (b.block() == segment) found = b;
    return !found;
  });
  if (e != MemoryError::None) return std::nullopt;
  return found;
}

std::vector<uint16_t> DosMemory::blocks_of(uint16_t owner) {
  std::vector<uint16_t> out;
  walk([&](const Mcb& b) {
    if (b.owner() == owner) out.push_back(b.block());
    return true;
  });
  return out;
}

uint16_t DosMemory::largest_free_paras() {
  uint16_t largest = 0;
  walk([&](const Mcb& b) {
    if (b.is_free()) largest = std::max(largest, b.size_paras());
    return true;
  });
  return largest;
}

void DosMemory::merge_free() {
  walk([&](Mcb b) {
    while (b.is_free() && !b.is_last()) {
      Mcb next(m_, static_cast<uint16_t>(b.next_segment()));
      if (!next.valid() || !next.is_free()) break;
      // Taking over the neighbour's signature keeps the 'Z' at the end of the chain. The views
      // read RAM afresh, so the walk goes on behind the merged block.
      b.set_signature(next.signature());
      b.set_size_paras(static_cast<uint16_t>(b.size_paras() + next.size_paras() + 1));
    }
    return true;
  });
}

void DosMemory::lose_code(uint16_t first_segment, uint32_t paras) {
  m_.remove_callbacks_in(uint32_t{first_segment} << 4, paras << 4);
}

DosMemory::Allocation DosMemory::allocate(uint16_t paras, uint16_t owner) {
  std::optional<Mcb> fit;
  uint16_t largest = 0;
  const MemoryError e = walk([&](const Mcb& b) {
    if (!b.is_free()) return true;
    if (b.size_paras() >= paras) {
      fit = b;
      return false;
    }
    largest = std::max(largest, b.size_paras());
    return true;
  });
  if (e != MemoryError::None) return {0, e, 0};
  if (!fit) return {0, MemoryError::InsufficientMemory, largest};
  const uint16_t size = fit->size_paras();
  if (size > paras) {
    // Split: the rest becomes a free block of its own, which inherits the 'Z' if this was the last.
    Mcb rest(m_, static_cast<uint16_t>(fit->segment() + paras + 1));
    rest.init(fit->signature(), mcb::kOwnerFree, static_cast<uint16_t>(size - paras - 1));
    fit->set_signature(mcb::kMore);
    fit->set_size_paras(paras);
  }
  fit->set_owner(owner);
  fit->set_name("");
  return {fit->block(), MemoryError::None, 0};
}

MemoryError DosMemory::free(uint16_t segment) {
  if (const MemoryError e = check(); e != MemoryError::None) return e;
  std::optional<Mcb> b = find(segment);
  if (!b) return MemoryError::InvalidBlock;
  b->set_owner(mcb::kOwnerFree);
  // Must come before the merge, which may enlarge this block's size with free memory behind it.
  lose_code(b->block(), b->size_paras());
  merge_free();
  return MemoryError::None;
}

DosMemory::Resize DosMemory::resize(uint16_t segment, uint16_t paras) {
  if (const MemoryError e = check(); e != MemoryError::None) return {e, 0};
  std::optional<Mcb> b = find(segment);
  if (!b) return {MemoryError::InvalidBlock, 0};
  if (paras > b->size_paras()) {
    uint32_t available = b->size_paras();
    std::optional<Mcb> next;
    if (!b->is_last()) {
      next = Mcb(m_, static_cast<uint16_t>(b->next_segment()));
      if (next->is_free()) available += uint32_t{next->size_paras()} + 1;
    }
    // Past this line a free neighbour exists, since without one `available` is just the present
    // size. A failed request leaves the block unchanged.
    if (paras > available) return {MemoryError::InsufficientMemory, static_cast<uint16_t>(available)};
    // Take the free neighbour whole; the shrink below hands back what is not needed.
    b->set_signature(next->signature());
    b->set_size_paras(static_cast<uint16_t>(available));
  }
  const uint16_t size = b->size_paras();
  if (paras < size) {
    Mcb rest(m_, static_cast<uint16_t>(b->segment() + paras + 1));
    rest.init(b->signature(), mcb::kOwnerFree, static_cast<uint16_t>(size - paras - 1));
    b->set_signature(mcb::kMore);
    b->set_size_paras(paras);
    // The range starts at the new control block, so it covers everything from the new end of the
    // block to the old one.
    lose_code(rest.segment(), uint32_t{size} - paras);
    merge_free();
  }
  return {MemoryError::None, 0};
}

}  // namespace qim::pc
