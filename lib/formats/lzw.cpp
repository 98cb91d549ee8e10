/*
 * Turns palette indices into LZW code for one GIF image and cuts that code into length-prefixed
 * sub-blocks. The encode method checks its input, sends each code through Bits into the scratch
 * buffer bytes_, and extends the caller's buffer only at the end, which is why an error leaves it
 * untouched. The dictionary stays in the encoder between calls, so encode empties it before the
 * first symbol and again after each later clear code. Because of this shared state, one encoder
 * must not run two encodes at once.
 */
#include "lib/formats/lzw.h"

#include <algorithm>
#include <cstring>

namespace qim::formats {

std::string_view message(LzwError error) {
  switch (error) {
    case LzwError::None:
      return "no error";
    case LzwError::BadCodeSize:
      return "the LZW minimum code size is not between 2 and 8";
    case LzwError::BadSymbol:
      return "a pixel does not fit in the LZW minimum code size";
  }
  return "unknown LZW error";
}

namespace {

// The bit writer: codes go in at the low end, whole bytes come out, four at a time, into room made
// beforehand for the most the code can take.
class Bits {
 public:
  explicit Bits(uint8_t* out) : start_(out), at_(out) {}
  // Fewer than 32 bits wait in acc_ on entry and a code has 12 at most, so nothing is shifted out
  // of the 64. Codes 4 and then 5 at 3 bits each give 4 | 5 << 3 = 0x2C.
  void put(uint32_t code, int size) {
    acc_ |= uint64_t{code} << count_;
    count_ += size;
    if (count_ >= 32) {
      const auto low = static_cast<uint32_t>(acc_);
      // Split by shifts, so the low byte comes first whatever the byte order of the host.
      uint8_t b[4] = {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8),
                      static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24)};
      std::memcpy(at_, b, 4);
      at_ += 4;
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // The bytes written, the last one padded.
  size_t finish() {
    for (; count_ > 0; count_ -= 8) {
      *at_++ = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
    }
    return static_cast<size_t>(at_ - start_);
  }

 private:
  uint8_t* start_;
  uint8_t* at_;
  uint64_t acc_{0};
  int count_{0};
};

}  // namespace

void LzwEncoder::reset_dictionary() {
  // The two codes after the symbols are the clear and the end: at size 2 these are 4 and 5, and
  // the first string gets 6.
  next_code_ = (1 << min_size_) + 2;
  if (dense_on_) {
    std::fill_n(dense_.begin(), static_cast<size_t>(dense_rows_) << kDenseBits, uint16_t{0});
    dense_rows_ = 0;
  } else {
    // The codes can stay, as they are read only where the key matches.
    std::fill(hash_keys_.begin(), hash_keys_.end(), 0u);
  }
}

LzwError LzwEncoder::encode(int min_code_size, std::span<const uint8_t> symbols, std::vector<uint8_t>& out) {
  if (min_code_size < 2 || min_code_size > 8) return LzwError::BadCodeSize;
  if (min_code_size < 8) {
    // One bit above the code size in any symbol survives the OR: at size 2 a symbol 5 leaves 5 >>
    // 2 = 1. Size 8 needs no test, since every byte fits.
    uint8_t all = 0;
    for (uint8_t s : symbols) all |= s;
    if (all >> min_code_size != 0) return LzwError::BadSymbol;
  }
  min_size_ = min_code_size;
  dense_on_ = min_code_size <= kDenseBits;
  if (dense_on_ && dense_.empty()) dense_.assign(size_t{kMaxCode + 1} << kDenseBits, 0);
  if (!dense_on_ && hash_keys_.empty()) {
    hash_keys_.assign(kHashSlots, 0);
    hash_codes_.assign(kHashSlots, 0);
  }
  const uint32_t clear = 1u << min_code_size;
  const uint32_t end = clear + 1;
  int code_size = min_code_size + 1;
  uint32_t limit = 1u << code_size;
  reset_dictionary();

  // At most one code a symbol, a clear for every 3837 codes or more, the first clear and the end: 12
  // bits each at most.
  const size_t codes = symbols.size() + symbols.size() / 1024 + 3;
  if (bytes_.size() < codes * 12 / 8 + 8) bytes_.resize(codes * 12 / 8 + 8);
  Bits bits(bytes_.data());
  // Each code is written at the size in force; the size grows once the dictionary reaches its limit.
  const auto output = [&](uint32_t code) {
    bits.put(code, code_size);
    // This runs before the caller adds the string that follows the code. At size 2 the third code
    // after the clear still takes 3 bits; next_code_ is then 8, the string added next gets 8, and
    // the fourth code is the first that could need 4 bits.
    if (static_cast<uint32_t>(next_code_) >= limit && code_size < 12) limit = 1u << ++code_size;
  };
  output(clear);
  if (!symbols.empty()) {
    uint32_t current = symbols[0];
    const uint8_t* p = symbols.data() + 1;
    const uint8_t* const stop = symbols.data() + symbols.size();
    if (dense_on_) {
      uint16_t* const table = dense_.data();
      for (; p != stop; ++p) {
        const uint8_t s = *p;
        const size_t slot = size_t{current} << kDenseBits | s;
        if (const uint16_t found = table[slot]; found != 0) {
          current = found;
          continue;
        }
        output(current);
        // The last string added gets 4094. The clear still goes out at 12 bits, because a reader
        // returns to the short size only after it; the size and the dictionary are reset
        // afterwards.
        if (next_code_ >= kMaxCode) {
          output(clear);
          code_size = min_code_size + 1;
          limit = 1u << code_size;
          reset_dictionary();
        } else {
          table[slot] = static_cast<uint16_t>(next_code_++);
          dense_rows_ = std::max(dense_rows_, static_cast<int>(current) + 1);
        }
        current = s;
      }
    } else {
      for (; p != stop; ++p) {
        const uint8_t s = *p;
        const uint32_t key = (current << 8 | s) + 1;
        // Fewer than 4096 keys share the 8192 slots, so the probe below always meets its key or an
        // empty slot.
        size_t slot = (key * 0x9E3779B1u) >> 19;  // 13 bits: kHashSlots
        uint32_t k;
        while ((k = hash_keys_[slot]) != 0 && k != key) slot = (slot + 1) & (kHashSlots - 1);
        if (k == key) {
          current = hash_codes_[slot];
          continue;
        }
        output(current);
        if (next_code_ >= kMaxCode) {
          output(clear);
          code_size = min_code_size + 1;
          limit = 1u << code_size;
          reset_dictionary();
        } else {
          hash_keys_[slot] = key;
          hash_codes_[slot] = static_cast<uint16_t>(next_code_++);
        }
        current = s;
      }
    }
    // The string still being matched has not been written yet. Symbols 0 0 0 0 at size 2 give the
    // codes 4, 0, 6, 0, 5, and the last 0 comes from here.
    output(current);
  }
  output(end);
  const size_t length = bits.finish();

  // The bytes as sub-blocks of 255.
  const size_t blocks = (length + 254) / 255;
  size_t at = out.size();
  out.resize(at + length + blocks);
  for (size_t from = 0; from < length; from += 255) {
    const size_t n = std::min<size_t>(255, length - from);
    out[at++] = static_cast<uint8_t>(n);
    std::memcpy(out.data() + at, bytes_.data() + from, n);
    at += n;
  }
  return LzwError::None;
}

}  // namespace qim::formats
