/*
 * Sets each line's colour before printing it; the last colour stays in force afterwards.
 */
#include "runtime/banner.h"

namespace qim::runtime {

void print_banner(Console& con, std::span<const BannerLine> lines) {
  for (const BannerLine& line : lines) {
    con.color(line.colour);
    con.print(line.text);
  }
  con.print("");
}

}  // namespace qim::runtime
