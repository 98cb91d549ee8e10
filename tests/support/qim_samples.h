// Deterministic synthetic pictures for tests, benchmarks and fuzz seeds: the same kind and seed give the
// same picture on every host.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/codec/qim_codec.h"

namespace qim::codec {

enum class TestPictureKind : uint8_t {
  kFlat,      // a few solid rectangles on a solid ground: long 0x0000/0xFFFF runs, literals at the edges
  kDithered,  // an ordered-dither (4x4 Bayer) colour gradient: mostly repeating bit patterns, some runs
  kNoise,     // random plane words: nearly all literals
};

std::string_view to_string(TestPictureKind kind);

// No plane word of the picture equals a marker value (such words are mended as the encoder would), so
// decode_file(encode_file(p)) == p holds for every picture made here.
Picture make_test_picture(TestPictureKind kind, uint64_t seed);

}  // namespace qim::codec
