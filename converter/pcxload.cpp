#include "converter/pcxload.h"

namespace qim::converter {

namespace {
constexpr int kFile = 1;
constexpr int kLineBytes = 80;
constexpr int kRunBase = 192;  // bytes above it are runs; the byte itself is drawn as it is
}  // namespace

void PCXLOAD(runtime::Console& con, lib::Helpers& helpers, const std::string& name) {
  con.open_binary(name, kFile);
  con.seek(kFile, 17);
  for (int i = 0; i < 16; ++i) {
    // (v x 64) div 256 drops the two low bits of the 8-bit header value.
    const int32_t red = con.get_byte(kFile) * 64 / 256;
    const int32_t green = con.get_byte(kFile) * 64 / 256;
    const int32_t blue = con.get_byte(kFile) * 64 / 256;
    con.palette_set(i, 65536 * blue + 256 * green + red);
  }
  con.seek(kFile, 129);

  int column = 0;
  int plane = 0;
  int32_t row = 0;
  int32_t line_offset = 0;
  int remainder = 0;
  helpers.MAPMASK(static_cast<int16_t>(1 << plane));
  for (;;) {
    const int b = con.get_byte(kFile);
    int value = b;
    int count = 1;
    if (b > kRunBase) {
      count = b - kRunBase;
      value = con.get_byte(kFile);
      // A run never spans more than two plane lines: its count is at most 63.
      if (column + count > kLineBytes) {
        remainder = column + count - kLineBytes;
        count = kLineBytes - column;
      }
    }
    // The screen is already colour 0, so zero bytes are skipped, not written.
    if (value != 0) {
      const auto off = static_cast<uint16_t>(column + line_offset);
      helpers.VIDFILL(off, static_cast<int16_t>(count), static_cast<int16_t>(value));
    }
    column += count;
    if (column >= kLineBytes) {
      if (++plane == 4) {
        plane = 0;
        ++row;
        line_offset = row * kLineBytes;
      }
      column -= kLineBytes;
      helpers.MAPMASK(static_cast<int16_t>(1 << plane));
    }
    if (remainder != 0) {
      if (value != 0) {
        const auto off = static_cast<uint16_t>(column + line_offset);
        helpers.VIDFILL(off, static_cast<int16_t>(remainder), static_cast<int16_t>(value));
      }
      column += remainder;
      remainder = 0;
    }
    if (con.eof(kFile)) break;
  }
  con.close_all();
}

}  // namespace qim::converter
