// The fuzz targets' checks. A failed check aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qim::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// A failed check that says what differs.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace qim::fuzz
