// netpbm's PPM, PGM and PBM, raw (P4 P5 P6) and plain (P1 P2 P3): any of them in, P6 out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/formats/format_error.h"
#include "lib/formats/picture.h"

namespace qim::formats {

// The picture as the screen shows it, as P6 of maxval 255.
std::vector<uint8_t> encode_ppm(const Indexed& picture);

// The header: kind 1 to 6 (the digit after 'P'), the size and maxval (1 for a bitmap), and where the
// samples start (raw: after the one white-space byte that ends the header).
struct PnmHeader {
  int kind = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxval = 1;
  std::size_t samples_at = 0;  // for raw kinds; plain ones are read on from there too

  bool bitmap() const { return kind == 1 || kind == 4; }
  bool grey() const { return kind == 2 || kind == 5; }
  bool raw() const { return kind >= 4; }
  int channels() const { return bitmap() || grey() ? 1 : 3; }
};
// The header of `file`; Error::OtherFormat without the 'P' signature, kBadHeader for numbers that are
// missing or out of range, kTooManyPixels past kMaxInputPixels.
Result<PnmHeader> read_pnm_header(std::span<const uint8_t> file);

// Any PPM, PGM or PBM, as 8-bit RGB. Values of another maxval are scaled to 0..255. A file too short
// for its header's samples is refused (kTruncated) before room is made for them.
Result<RgbImage> decode_pnm(std::span<const uint8_t> file);

}  // namespace qim::formats
