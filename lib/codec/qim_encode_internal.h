// The parts of the encoder that its files share (qim_encode.cpp: the rule, the portable and SSE2
// encoders, the choice of path and the entry points; qim_encode_avx2.cpp and qim_encode_avx512.cpp: the
// encoders for those instruction sets, chosen at run time): the plane's 64-word windows and the wide
// encoders' entry points. Internal to the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_vector.h"

namespace qim::codec::encode_detail {

inline constexpr std::size_t kWindows = kPlaneWords / 64;  // the 64-word windows of a plane: 300
static_assert(kWindows * 64 == kPlaneWords);

// The AVX2 encoder's choice of its fused pass (qim_encode_avx2.cpp), which the AVX-512 encoder's
// (qim_encode_avx512.cpp) follows too: a sample of kAvx2SampleWindows windows, kAvx2SampleStride windows
// apart from window 0, of which at most kAvx2SampleMostFlagged hold a run word or a marker value; planes
// whose t is below the last sampled window's end take the two passes (AVX2) or three (AVX-512).
inline constexpr std::size_t kAvx2SampleWindows = 16;
inline constexpr std::size_t kAvx2SampleStride = 19;
inline constexpr std::size_t kAvx2SampleMostFlagged = 2;
static_assert(kAvx2SampleStride * (kAvx2SampleWindows - 1) < kWindows);

// Each takes the words [0, t) of plane w, t being where the run that reaches the plane's last word
// starts (the caller codes that run and the end marker), and returns the code words written to out; it
// adds the words it mended to markers_changed.
#if QIM_CODEC_AVX2
QIM_CODEC_TARGET_AVX2 std::size_t encode_avx2(const uint16_t* w, std::size_t t, uint16_t* out,
                                              std::size_t& markers_changed);
#endif
#if QIM_CODEC_AVX512
QIM_CODEC_TARGET_AVX512 std::size_t encode_filter_avx512(const uint16_t* w, std::size_t t,
                                                         uint16_t* __restrict out,
                                                         std::size_t& markers_changed);

// Number of words at the end of `src` (n host words) equal to `value`: 128 words a test.
QIM_CODEC_TARGET_AVX512 std::size_t count_equal_words_backward_avx512(const uint16_t* src, std::size_t n,
                                                                      uint16_t value);
#endif

}  // namespace qim::codec::encode_detail
