// The parts of the decoder that its files share (qim_decode.cpp: the rule, the portable and SSE2
// decoders, the careful loop, the choice of path and the entry points; qim_decode_avx2.cpp and
// qim_decode_avx512.cpp: the bulk decoders for those instruction sets, chosen at run time): where the
// decoding of a record stands, the run fill, and the wide decoders' entry points. Internal to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_vector.h"

namespace qim::codec::decode_detail {

// Where decoding of a record stands: input word, plane words written (at most kPlaneWords), words given.
struct Cursor {
  std::size_t in = 0;
  std::size_t pos = 0;
  uint64_t given = 0;
};

inline void fill_words(uint16_t* dst, std::size_t count, uint16_t value) {
  // Both run values have equal bytes, so a byte fill is right on any host.
  std::memset(dst, value == vec::kZeroWord ? 0x00 : 0xFF, 2 * count);
}

// Each decodes the record at `src` (n words, little-endian bytes) from c on while the plane has room for
// whole blocks, and returns true when the record ended. Else the careful loop of qim_decode.cpp goes on,
// and hands back at `resume` when that is set (the end of a chunk that it must take word by word: a run
// count in it may look like a marker).
#if QIM_CODEC_AVX2
QIM_CODEC_TARGET_AVX2 bool decode_chunks_avx2(const uint8_t* src, std::size_t n, uint16_t* plane, Cursor& c,
                                              std::size_t& resume);
#endif
#if QIM_CODEC_AVX512
QIM_CODEC_TARGET_AVX512 bool decode_chunks_avx512(const uint8_t* src, std::size_t n, uint16_t* plane,
                                                  Cursor& c, std::size_t& resume);
#endif

}  // namespace qim::codec::decode_detail
