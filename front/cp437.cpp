/*
 * Converts text byte by byte: high bytes go through a Unicode table and a UTF-8 encoder, plain
 * ones pass unchanged.
 */
#include "front/cp437.h"

#include <cstdint>

#include "pc/hw/font.h"

namespace qim::front {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Three bytes reach no further than U+FFFF: U+2500 becomes E2 94 80.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  // Only a starting size: a mapped character takes two or three bytes.
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b >= 0x80) {
      append_utf8(out, pc::kCp437ToUnicode[b]);
    } else if (b >= 0x20 || b == '\n' || b == '\t' || b == '\b') {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace qim::front
