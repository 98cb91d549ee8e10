// PCX files of the kind PCX2QIM converts: 640x480, four planes of one bit, run-length encoded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/formats/format_error.h"
#include "lib/formats/picture.h"
#include "lib/pcx/pcx_decode.h"

namespace qim::formats {

// The QIM file that PCX2QIM writes for a PCX file: the same header check and message (`name` leads it:
// "SMALL.PCX is 320x200 with ...", Error::UnsupportedKind), the same reader (the picture as the
// machine would draw it), the same saver.
Result<std::vector<uint8_t>> pcx_to_qim(std::span<const uint8_t> pcx, std::string_view name);

// The header PCX2QIM takes, for `palette` (6-bit, stored in 8 bits by dac_to_8bit, which the reader's
// (v x 64) div 256 turns back into the same values).
pcx::Header pcx_header_for(const codec::Palette& palette);
// The header's 128 bytes, each field at its place (the layout pcx::parse_header reads).
std::array<uint8_t, pcx::kHeaderBytes> header_bytes(const pcx::Header& header);

// A 640x480 four-plane PCX file of the picture, with the header PCX2QIM takes.
std::vector<uint8_t> encode_pcx(const Indexed& picture);

}  // namespace qim::formats
