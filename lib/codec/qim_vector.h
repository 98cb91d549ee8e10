// The QIM codec's vector helpers, shared by its decoders (qim_decode*.cpp) and encoders (qim_encode*.cpp):
// which instruction sets are used (SSE2 when the build targets it, AVX2 chosen at run time), block loads
// and stores, the marker tests of 8 or 16 words at a time, and the portable fallbacks. Internal to the
// codec; its users include qim_codec.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "lib/codec/qim_codec.h"

#if defined(__SSE2__) && !defined(QIM_CODEC_NO_SIMD)
#include <emmintrin.h>
#define QIM_CODEC_SSE2 1
#else
#define QIM_CODEC_SSE2 0
#endif
// AVX2 is not assumed: the decoder's marker map and chunk steps and the encoder's plane map each have an
// AVX2 version, chosen at run time (qim_paths.h, from the host's instruction sets of pc/hw/host_cpu.h).
#if QIM_CODEC_SSE2 && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !defined(QIM_CODEC_NO_AVX2)
#include <immintrin.h>
#define QIM_CODEC_AVX2 1
#else
#define QIM_CODEC_AVX2 0
#endif
// AVX-512 (F, BW, VL, VBMI2) is not assumed either: the decoder and the encoder have a version for it,
// chosen at run time the same way, beside the AVX2 one.
#if QIM_CODEC_AVX2 && !defined(QIM_CODEC_NO_AVX512)
#define QIM_CODEC_AVX512 1
#else
#define QIM_CODEC_AVX512 0
#endif

namespace qim::codec::vec {

inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
static_assert(kLittleEndianHost || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");
static_assert(!QIM_CODEC_SSE2 || kLittleEndianHost);

inline constexpr uint16_t kZeroWord = 0x0000;
inline constexpr uint16_t kOnesWord = 0xFFFF;

inline uint16_t load_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void store_le16(uint8_t* p, uint16_t word) {
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
}

inline std::size_t lowest_bit(uint64_t mask) {
  return static_cast<uint32_t>(std::countr_zero(mask));
}

// ---- Block tests ----

#if QIM_CODEC_SSE2
inline __m128i load_block(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void store_block(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Lanes of 0xFFFF where a word equals a marker: (w | 1) == 0x3E89 catches both run markers, which differ
// only in bit 0. marker_mask makes that a byte mask, two bits per word (word k is bits 2k and 2k+1).
inline __m128i marker_lanes(__m128i words) {
  const __m128i runs = _mm_cmpeq_epi16(_mm_or_si128(words, _mm_set1_epi16(1)), _mm_set1_epi16(kZeroRun));
  return _mm_or_si128(runs, _mm_cmpeq_epi16(words, _mm_set1_epi16(static_cast<short>(kEndOfPlane))));
}
inline unsigned marker_mask(__m128i words) {
  return static_cast<unsigned>(_mm_movemask_epi8(marker_lanes(words)));
}

// An empty statement that the optimizer must assume changes v.
inline void hide_from_optimizer(std::size_t& v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#else
  (void)v;
#endif
}

inline std::size_t first_word(unsigned byte_mask) {
  return static_cast<std::size_t>(std::countr_zero(byte_mask)) / 2;
}
#endif

// The portable path's 64 bits at a time, on every host.
inline constexpr uint64_t kLanes = 0x0001000100010001u;  // 1 in each 16-bit lane
inline constexpr uint64_t kLaneHigh = 0x8000800080008000u;

inline uint64_t load_u64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// True when some 16-bit lane of v is zero. Lane order does not matter, so this holds for host words on
// any host and for little-endian file bytes on a little-endian host.
inline bool any_zero_lane(uint64_t v) {
  return ((v - kLanes) & ~v & kLaneHigh) != 0;
}
inline bool any_marker(uint64_t v) {
  return any_zero_lane((v | kLanes) ^ (kLanes * kZeroRun)) || any_zero_lane(v ^ (kLanes * kEndOfPlane));
}

#if QIM_CODEC_AVX2
// 16 words a block, for hosts that have AVX2 (chosen at run time, with the bit instructions and the
// popcount of the same machines).
#define QIM_CODEC_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

QIM_CODEC_TARGET_AVX2 inline __m256i load_block_avx2(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
QIM_CODEC_TARGET_AVX2 inline void store_block_avx2(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
QIM_CODEC_TARGET_AVX2 inline __m256i marker_lanes_avx2(__m256i words) {
  const __m256i runs =
      _mm256_cmpeq_epi16(_mm256_or_si256(words, _mm256_set1_epi16(1)), _mm256_set1_epi16(kZeroRun));
  return _mm256_or_si256(runs, _mm256_cmpeq_epi16(words, _mm256_set1_epi16(static_cast<short>(kEndOfPlane))));
}
#endif

#if QIM_CODEC_AVX512
// The encoder's AVX-512 version (qim_encode_avx512.cpp) takes the same instruction sets.
#define QIM_CODEC_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,popcnt")))
#endif

#if QIM_CODEC_SSE2
// The block stores of the SSE2 decoder's chunk steps and the encoder's literal copies, 16 words at a
// time in two SSE2 blocks.
struct Sse2Blocks {
  static void copy_16(uint16_t* dst, const uint8_t* src) {
    store_block(dst, load_block(src));
    store_block(dst + 8, load_block(src + 16));
  }
  // 16 words of 0xFFFF for a ones run, 0x0000 for a zero run (bit 0 of the marker).
  static void fill_16(uint16_t* dst, uint16_t marker) {
    const __m128i run = _mm_set1_epi16(static_cast<short>((marker & 1) - 1));
    store_block(dst, run);
    store_block(dst + 8, run);
  }
  static void fill_32(uint16_t* dst, uint16_t marker) {
    const __m128i run = _mm_set1_epi16(static_cast<short>((marker & 1) - 1));
    for (int b = 0; b < 4; ++b) store_block(dst + 8 * b, run);
  }
};

#endif

}  // namespace qim::codec::vec
