// GIF's variable-length LZW code: symbols of up to 8 bits in, the code as GIF data sub-blocks out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qim::formats {

enum class LzwError : uint8_t {
  None,
  BadCodeSize,  // the minimum code size is not 2..8
  BadSymbol,    // a symbol does not fit in the minimum code size
};

std::string_view message(LzwError error);

// One encoder serves any number of images, so that its tables are made once. Up to 16 symbols it finds a
// string's code in a table indexed by prefix and symbol; above, in a hash table. Both give the codes of
// the usual GIF encoder: a string is extended while it is in the dictionary, a clear code follows the
// code that fills it (4095), and the code size grows as soon as the next code needs one more bit.
class LzwEncoder {
 public:
  // Appends the code of `symbols` to `out` as data sub-blocks of up to 255 bytes, each with its length
  // first: the part of an image between its code-size byte and its empty end block. On an error `out` is
  // as it was.
  LzwError encode(int min_code_size, std::span<const uint8_t> symbols, std::vector<uint8_t>& out);

 private:
  static constexpr int kMaxCode = 4095;
  static constexpr int kDenseBits = 4;
  static constexpr size_t kHashSlots = 8192;  // twice the codes: short probes

  void reset_dictionary();

  int min_size_{0};
  bool dense_on_{false};
  int next_code_{0};
  // Up to 16 symbols: the code of prefix p extended by s at [p << 4 | s], 0 where there is none (no
  // string's code is 0). A clear empties the rows of the prefixes used.
  std::vector<uint16_t> dense_;
  int dense_rows_{0};
  // Above: key (prefix << 8 | symbol) + 1 and code, 0 in an empty slot.
  std::vector<uint32_t> hash_keys_;
  std::vector<uint16_t> hash_codes_;
  std::vector<uint8_t> bytes_;  // the code's bytes before they are cut into sub-blocks
};

}  // namespace qim::formats
