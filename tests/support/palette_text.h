// A palette (or any run of DAC bytes) as text, "r g b r g b ...": gtest shows the difference of two
// palettes as the two texts.
#pragma once

#include <string>

namespace qim::test_support {

template <typename Bytes>
std::string palette_text(const Bytes& p) {
  std::string s;
  for (size_t i = 0; i < std::size(p); ++i) {
    if (i) s += ' ';
    s += std::to_string(p[i]);
  }
  return s;
}

}  // namespace qim::test_support
