// The closing banner that every program of the suite prints: its lines, each in its own colour, then an
// empty line, through the console (so that it reaches B800h and the host's standard output alike).
#pragma once

#include <span>
#include <string_view>

#include "runtime/console.h"

namespace qim::runtime {

struct BannerLine {
  int colour;  // 0-15
  std::string_view text;
};

void print_banner(Console& con, std::span<const BannerLine> lines);

}  // namespace qim::runtime
