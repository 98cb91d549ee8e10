// QIM codec: decoding and encoding of plane records (the format is described in qim_codec.h).
//
// Decoding takes the record a chunk of up to 1024 words at a time: a map of the chunk's markers, a bit a
// word, is made first (copying the chunk to the plane as it stands on the way), then the decoder goes
// from marker to marker by the map, storing the literals before each marker and the run after it as
// whole blocks, 16 or 32 words (AVX2, chosen at run time) or 8 (SSE2), clipped to the plane only for
// long stretches. The start and end of a plane, and machines without SSE2, go word stretch by word
// stretch with the same rules.
//
// Encoding first maps the plane, a bit a word, then takes the runs of 3 or more out of the map (see
// "Encoding" below). The map is made 16 words a step on machines with AVX2 (chosen at run time), 8 with
// SSE2, else a word at a time.
//
// Stores past the end of what a step really writes are allowed where later steps overwrite them (every
// plane word from the current position on is written again), never past the buffer.
#include "lib/codec/qim_codec.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(QIM_CODEC_NO_SIMD)
#include <emmintrin.h>
#define QIM_CODEC_SSE2 1
#else
#define QIM_CODEC_SSE2 0
#endif
// AVX2 is not assumed: the encoder's plane map has an AVX2 version, chosen at run time.
#if QIM_CODEC_SSE2 && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !defined(QIM_CODEC_NO_AVX2)
#include <immintrin.h>
#define QIM_CODEC_AVX2 1
#else
#define QIM_CODEC_AVX2 0
#endif

namespace qim::codec {
namespace {

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
static_assert(kLittleEndianHost || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");
static_assert(!QIM_CODEC_SSE2 || kLittleEndianHost);

constexpr uint16_t kZeroWord = 0x0000;
constexpr uint16_t kOnesWord = 0xFFFF;

uint16_t load_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

[[maybe_unused]] void store_le16(uint8_t* p, uint16_t word) {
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
#else
constexpr uint64_t kLanes = 0x0001000100010001u;  // 1 in each 16-bit lane
constexpr uint64_t kLaneHigh = 0x8000800080008000u;

inline uint64_t load_block(const void* p) {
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
#endif

// ---- Decoding ----

// Copies the literal words at the start of `src` (n words, little-endian bytes) into `dst`, at most `room`
// of them, and returns how many literal words there are (possibly more than room). Plane words past the
// returned count, below room, may be overwritten as well: the decoder writes every plane word from there
// on afterwards (runs, literals, the fill at the end marker, the fill after an error).
std::size_t copy_literals_le(const uint8_t* src, std::size_t n, uint16_t* dst, std::size_t room) {
  std::size_t i = 0;
  if constexpr (!kLittleEndianHost) {
    for (; i < n && !is_marker(load_le16(src + 2 * i)); ++i) {
      if (i < room) dst[i] = load_le16(src + 2 * i);
    }
    return i;
  }
#if QIM_CODEC_SSE2
  for (; i + 16 <= n && i + 16 <= room; i += 16) {
    const __m128i a = load_block(src + 2 * i);
    const __m128i b = load_block(src + 2 * i + 16);
    store_block(dst + i, a);
    store_block(dst + i + 8, b);
    const unsigned mask = marker_mask(a) | (marker_mask(b) << 16);
    if (mask != 0) return i + first_word(mask);
  }
  const std::size_t stored = i;
  for (; i + 8 <= n; i += 8) {
    const unsigned mask = marker_mask(load_block(src + 2 * i));
    if (mask != 0) {
      i += first_word(mask);
      break;
    }
  }
#else
  for (; i + 4 <= n && i + 4 <= room; i += 4) {
    const uint64_t v = load_block(src + 2 * i);
    std::memcpy(dst + i, &v, sizeof v);
    if (any_marker(v)) break;
  }
  const std::size_t stored = i;
  while (i + 4 <= n && !any_marker(load_block(src + 2 * i))) i += 4;
#endif
  while (i < n && !is_marker(load_le16(src + 2 * i))) ++i;
  const std::size_t end = std::min(i, room);
  if (end > stored) std::memcpy(dst + stored, src + 2 * stored, 2 * (end - stored));
  return i;
}

// Record words as little-endian file bytes.
struct LeBytes {
  const uint8_t* bytes = nullptr;
  uint16_t word(std::size_t i) const { return load_le16(bytes + 2 * i); }
  std::size_t copy_literals(std::size_t i, std::size_t n, uint16_t* dst, std::size_t room) const {
    return copy_literals_le(bytes + 2 * i, n, dst, room);
  }
};

// Record words in host order; only big-endian hosts need this, little-endian ones read them as LeBytes.
struct HostWords {
  const uint16_t* words = nullptr;
  uint16_t word(std::size_t i) const { return words[i]; }
  std::size_t copy_literals(std::size_t i, std::size_t n, uint16_t* dst, std::size_t room) const {
    std::size_t k = 0;
    for (; k < n && !is_marker(words[i + k]); ++k) {
      if (k < room) dst[k] = words[i + k];
    }
    return k;
  }
};

void fill_words(uint16_t* dst, std::size_t count, uint16_t value) {
  // Both run values have equal bytes, so a byte fill is right on any host.
  std::memset(dst, value == kZeroWord ? 0x00 : 0xFF, 2 * count);
}

// Where decoding of a record stands: input word, plane words written (at most kPlaneWords), words given.
struct Cursor {
  std::size_t in = 0;
  std::size_t pos = 0;
  uint64_t given = 0;
};

#if QIM_CODEC_SSE2
// One bit per word (bit k = word k) for the 64 words of v that equal a marker.
inline uint64_t window_marker_bits(const __m128i (&v)[8]) {
  uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i pair = _mm_packs_epi16(marker_lanes(v[2 * k]), marker_lanes(v[2 * k + 1]));
    bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(pair))} << (16 * k);
  }
  return bits;
}
#endif

#if QIM_CODEC_AVX2
// The same 16 words a step, for hosts that have AVX2 (chosen at run time, with the bit instructions
// of the same machines).
#define QIM_CODEC_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2")))

bool host_has_avx2() {
  static const bool avx2 =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return avx2;
}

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
QIM_CODEC_TARGET_AVX2 inline uint64_t window_marker_bits_avx2(const __m256i (&v)[4]) {
  uint64_t bits = 0;
  for (int k = 0; k < 2; ++k) {
    // packs works within 128-bit halves; the permute puts the four 8-word groups back in order.
    const __m256i pair = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(marker_lanes_avx2(v[2 * k]), marker_lanes_avx2(v[2 * k + 1])), 0xD8);
    bits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(pair))} << (32 * k);
  }
  return bits;
}
#endif

#if QIM_CODEC_SSE2
// The marker map of a stretch of the input: bit k % 64 of bits[k / 64] for each of the 64 * windows
// words from src on that equals a marker. A run's count may look like a marker too; the decoder steps
// over it. With `copy` the words go there as well, as they stand: up to the first marker they are the
// plane's next words, and a chunk without markers needs no second pass.
void map_markers_sse2(const uint8_t* src, std::size_t windows, uint64_t* bits, uint16_t* copy) {
  for (std::size_t k = 0; k < windows; ++k) {
    __m128i v[8];
    for (int b = 0; b < 8; ++b) v[b] = load_block(src + 128 * k + 16 * b);
    if (copy != nullptr) {
      for (int b = 0; b < 8; ++b) store_block(copy + 64 * k + 8 * b, v[b]);
    }
    bits[k] = window_marker_bits(v);
  }
}

#if QIM_CODEC_AVX2
QIM_CODEC_TARGET_AVX2 void map_markers_avx2(const uint8_t* src, std::size_t windows, uint64_t* bits,
                                            uint16_t* copy) {
  for (std::size_t k = 0; k < windows; ++k) {
    __m256i v[4];
    for (int b = 0; b < 4; ++b) v[b] = load_block_avx2(src + 128 * k + 32 * b);
    if (copy != nullptr) {
      for (int b = 0; b < 4; ++b) store_block_avx2(copy + 64 * k + 16 * b, v[b]);
    }
    bits[k] = window_marker_bits_avx2(v);
  }
}
#endif

void map_markers(const uint8_t* src, std::size_t windows, uint64_t* bits, uint16_t* copy) {
#if QIM_CODEC_AVX2
  if (host_has_avx2()) return map_markers_avx2(src, windows, bits, copy);
#endif
  map_markers_sse2(src, windows, bits, copy);
}

// The bulk of a record, a chunk of up to kChunkWindows x 64 input words at a time: the chunk's marker
// map is made first, then the decoder goes from marker to marker by the map, one step a marker, with
// no test of the input words in between and no branch at a window's end (the two map words in hand
// move on by selects). Each step stores 16 words of literals and 32 of the run as whole blocks, past
// what the step really gives (later steps or the careful loop write those words again), so it runs
// while the plane has kRoom words of room; longer literal stretches and runs are clipped to the plane.
// The chunk's map ends in two words of ones, so a step always finds a marker, and one at or past the
// chunk's end hands over to the next chunk at the word where the step stands.
constexpr std::size_t kChunkWindows = 16;
constexpr std::size_t kChunkRoom = 48;  // 16 literal words, then 32 run words from up to 16 words on

// The block stores of step_through_chunk, 16 words at a time: two SSE2 blocks, or one AVX2 block. The
// AVX2 ones are not forced inline: they are inlined where step_through_chunk itself is inlined into
// a function built for AVX2.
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

#if QIM_CODEC_AVX2
struct Avx2Blocks {
  QIM_CODEC_TARGET_AVX2 static void copy_16(uint16_t* dst, const uint8_t* src) {
    store_block_avx2(dst, load_block_avx2(src));
  }
  QIM_CODEC_TARGET_AVX2 static void fill_16(uint16_t* dst, uint16_t marker) {
    store_block_avx2(dst, _mm256_set1_epi16(static_cast<short>((marker & 1) - 1)));
  }
  QIM_CODEC_TARGET_AVX2 static void fill_32(uint16_t* dst, uint16_t marker) {
    const __m256i run = _mm256_set1_epi16(static_cast<short>((marker & 1) - 1));
    store_block_avx2(dst, run);
    store_block_avx2(dst + 16, run);
  }
};
#endif

struct ChunkSteps {
  const uint8_t* src = nullptr;
  uint16_t* plane = nullptr;
  const uint64_t* bits = nullptr;
  std::size_t chunk_end = 0;
  bool copied = false;  // the chunk's words are in the plane from pos on (map_markers' copy)
  std::size_t i = 0;
  std::size_t pos = 0;
  uint64_t dropped = 0;  // run words past the end of the plane; words given = words written + dropped
  bool ended = false;
  bool handed_over = false;
};

// kCountsMayBeMarkers: some run count in the chunk may look like a marker, so each step clears the bit
// of the word after its marker. Without such a count (no two neighbouring bits in the map) every bit
// is a marker, and a step only takes its lowest bit.
template <bool kCountsMayBeMarkers, class Blocks>
[[gnu::always_inline]] inline void step_through_chunk(ChunkSteps& s) {
  const uint8_t* const src = s.src;
  uint16_t* const plane = s.plane;
  const uint64_t* const bits = s.bits;
  const std::size_t chunk_end = s.chunk_end;
  std::size_t i = s.i, pos = s.pos, k = 0, base = s.i;
  uint64_t dropped = 0;
  uint64_t lo = bits[0], hi = bits[1];
  // Windows of literals only; the map's last two words stop this.
  const auto skip_empty_windows = [&] {
    while (lo == 0) {
      ++k;
      base += 64;
      lo = hi;
      hi = bits[k + 1];
    }
  };
  skip_empty_windows();
  for (;;) {
    const std::size_t offset = lowest_bit(lo);
    const std::size_t at = base + offset;
    if (at >= chunk_end) {
      // No marker from i to the chunk's end (i may be past it, on the next chunk's first word).
      if (i < chunk_end) {
        const std::size_t literals = chunk_end - i;
        if (pos + literals + kChunkRoom > kPlaneWords) {
          s.handed_over = true;  // the careful loop clips it
          break;
        }
        if (!(s.copied && i == s.i)) std::memcpy(plane + pos, src + 2 * i, 2 * literals);
        pos += literals;
        i = chunk_end;
      }
      break;
    }
    const std::size_t literals = at - i;
    Blocks::copy_16(plane + pos, src + 2 * i);
    if (literals > 16) [[unlikely]] {
      if (pos + literals + 32 > kPlaneWords) {
        s.handed_over = true;  // the careful loop clips it
        break;
      }
      // Whole blocks, the last one ending up to 15 words past the stretch (inside the room just
      // tested, and below chunk_end + 16 of the input).
      if (!(s.copied && i == s.i)) {
        for (std::size_t j = 16; j < literals; j += 16) Blocks::copy_16(plane + pos + j, src + 2 * (i + j));
      }
    }
    pos += literals;
    const uint16_t marker = load_le16(src + 2 * at);
    if (marker == kEndOfPlane) [[unlikely]] {
      i = at;
      s.ended = true;
      break;
    }
    const uint16_t count = load_le16(src + 2 * at + 2);  // at < chunk_end < n
    i = at + 2;
    Blocks::fill_32(plane + pos, marker);
    if (count <= 32) [[likely]] {
      pos += count;
    } else {
      // Block stores to the end of the run, the last block ending on it: a library call here would
      // cost more than the short runs of a dithered picture take.
      const std::size_t fill = std::min<std::size_t>(count, kPlaneWords - pos);  // >= 32, see kChunkRoom
      for (std::size_t j = 32; j + 16 < fill; j += 16) Blocks::fill_16(plane + pos + j, marker);
      Blocks::fill_16(plane + pos + fill - 16, marker);
      pos += fill;
      dropped += count - fill;
    }
    uint64_t rest = lo & (lo - 1);
    if constexpr (kCountsMayBeMarkers) {
      rest &= ~(uint64_t{2} << offset);  // 2 << 63 is 0: the count is then bit 0 of the next map word
      hi &= ~uint64_t{offset == 63};
    }
    if (rest != 0) {
      lo = rest;
    } else {  // on to the next map word; k + 2 <= windows + 1, as this step was before chunk_end
      lo = hi;
      hi = bits[k + 2];
      ++k;
      base += 64;
      if (lo == 0) [[unlikely]]
        skip_empty_windows();
    }
    if (pos > kPlaneWords - kChunkRoom) [[unlikely]]
      break;
  }
  s.i = i;
  s.pos = pos;
  s.dropped += dropped;
}

#if QIM_CODEC_AVX2
template <bool kCountsMayBeMarkers>
QIM_CODEC_TARGET_AVX2 void step_through_chunk_avx2(ChunkSteps& s) {
  step_through_chunk<kCountsMayBeMarkers, Avx2Blocks>(s);
}
#endif

template <bool kCountsMayBeMarkers>
void step_through_chunk_any(ChunkSteps& s) {
#if QIM_CODEC_AVX2
  if (host_has_avx2()) return step_through_chunk_avx2<kCountsMayBeMarkers>(s);
#endif
  step_through_chunk<kCountsMayBeMarkers, Sse2Blocks>(s);
}

bool decode_chunks(const uint8_t* src, std::size_t n, uint16_t* plane, Cursor& c) {
  ChunkSteps s{.src = src, .plane = plane, .i = c.in, .pos = c.pos};
  uint64_t bits[kChunkWindows + 2];
  // The input must reach 16 words past the chunk: the literal blocks read up to there.
  while (!s.ended && !s.handed_over && s.i + 64 + 16 <= n && s.pos + kChunkRoom <= kPlaneWords) {
    const std::size_t windows = std::min(kChunkWindows, (n - s.i - 16) / 64);
    s.copied = s.pos + 64 * windows <= kPlaneWords;
    map_markers(src + 2 * s.i, windows, bits, s.copied ? plane + s.pos : nullptr);
    bits[windows] = bits[windows + 1] = ~uint64_t{0};
    uint64_t neighbours = 0;
    for (std::size_t k = 0; k < windows; ++k) {
      const uint64_t next = k + 1 < windows ? bits[k + 1] : 0;
      neighbours |= bits[k] & ((bits[k] >> 1) | (next << 63));
    }
    s.bits = bits;
    s.chunk_end = s.i + 64 * windows;
    if (neighbours == 0) [[likely]] {
      step_through_chunk_any<false>(s);
    } else {
      step_through_chunk_any<true>(s);
    }
  }
  c.given += (s.pos - c.pos) + s.dropped;
  c.in = s.i;
  c.pos = s.pos;
  return s.ended;
}
#endif

// Decodes the record at the start of `src` (n words) into `plane`, writing all kPlaneWords words of it.
template <class Source>
PlaneDecodeResult decode_record(const Source& src, std::size_t n, uint16_t* plane) {
  PlaneDecodeResult result;
  Cursor c;
  bool ended = false;
#if QIM_CODEC_SSE2
  if constexpr (std::is_same_v<Source, LeBytes>) {
    ended = decode_chunks(src.bytes, n, plane, c);
  }
#endif
  // The careful loop: the start and end of a plane, and whatever the windows leave.
  while (!ended) {
    const std::size_t literals = src.copy_literals(c.in, n - c.in, plane + c.pos, kPlaneWords - c.pos);
    c.pos += std::min(literals, kPlaneWords - c.pos);
    c.given += literals;
    c.in += literals;
    if (c.in == n) {
      result.error = Error::kTruncatedPlaneRecord;
      break;
    }
    const uint16_t marker = src.word(c.in);
    if (marker == kEndOfPlane) {
      ended = true;
      break;
    }
    if (c.in + 1 == n) {
      result.error = Error::kRunMarkerWithoutCount;
      break;
    }
    const uint16_t count = src.word(c.in + 1);
    const std::size_t fill = std::min<std::size_t>(count, kPlaneWords - c.pos);
    fill_words(plane + c.pos, fill, marker == kZeroRun ? kZeroWord : kOnesWord);
    c.pos += fill;
    c.given += count;
    c.in += 2;
  }
  result.words_consumed = ended ? c.in + 1 : n;
  result.words_given = c.given;
  fill_words(plane + c.pos, kPlaneWords - c.pos, kZeroWord);
  return result;
}

// ---- Encoding ----
//
// The saver's one-pass rule comes to this, for each maximal run of equal 0x0000 or 0xFFFF words:
// if the word before the run is 0x0000 or 0xFFFF (the other value), the run's first word ends that run
// and is a literal, and the run is counted from its second word. A counted run of 3 or more becomes a
// marker and its count; a shorter one stays literal, just as the plane has it. Every other word is a
// literal (mended if it equals a marker). Only the run that reaches the plane's end differs: its zeros
// are left to the end marker, and its 0xFFFF words always get a marker.
//
// So the encoder first maps the plane, one bit a word: which words are run words equal to the next word.
// Runs of 3 or more then come out of that map with bit operations, and the words between them are
// copied as blocks.

constexpr bool is_run_word(uint16_t word) {
  return word == kZeroWord || word == kOnesWord;
}

constexpr std::size_t kWindows = kPlaneWords / 64;  // 300 words of the bit map
static_assert(kWindows * 64 == kPlaneWords);

struct PlaneBits {
  // Bit j % 64 of repeats[j / 64]: word j is 0x0000 or 0xFFFF and word j + 1 is the same (so never for
  // the last word). A run of equal run words is a stretch of ones ending in a zero at its last word.
  std::array<uint64_t, kWindows> repeats;
  std::array<uint16_t, kWindows + 1> marker_windows_before;  // windows before k holding a marker value
};

void classify_window_scalar(const uint16_t* w, std::size_t k, PlaneBits& bits) {
  uint64_t repeats = 0;
  bool marker = false;
  for (std::size_t b = 0; b < 64; ++b) {
    const std::size_t j = 64 * k + b;
    repeats |= uint64_t{is_run_word(w[j]) && j + 1 < kPlaneWords && w[j] == w[j + 1]} << b;
    marker = marker || is_marker(w[j]);
  }
  bits.repeats[k] = repeats;
  bits.marker_windows_before[k + 1] = static_cast<uint16_t>(bits.marker_windows_before[k] + marker);
}

[[maybe_unused]] void classify_plane_scalar(const uint16_t* w, PlaneBits& bits) {
  bits.marker_windows_before[0] = 0;
  for (std::size_t k = 0; k < kWindows; ++k) classify_window_scalar(w, k, bits);
}

#if QIM_CODEC_SSE2
// Windows 0 to 298 by blocks (each reads one word past its window); the last window word by word.
[[maybe_unused]] void classify_plane_sse2(const uint16_t* w, PlaneBits& bits) {
  bits.marker_windows_before[0] = 0;
  for (std::size_t k = 0; k + 1 < kWindows; ++k) {
    uint64_t repeats = 0;
    __m128i markers = _mm_setzero_si128();
    for (int pair = 0; pair < 4; ++pair) {
      __m128i lanes[2];
      for (int h = 0; h < 2; ++h) {
        const uint16_t* at = w + 64 * k + 16 * pair + 8 * h;
        const __m128i a = load_block(at);
        const __m128i run_word = _mm_cmpeq_epi16(a, _mm_srai_epi16(a, 15));  // 0x0000 or 0xFFFF
        lanes[h] = _mm_and_si128(run_word, _mm_cmpeq_epi16(a, load_block(at + 1)));
        markers = _mm_or_si128(markers, marker_lanes(a));
      }
      const auto bits16 = static_cast<uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(lanes[0], lanes[1])));
      repeats |= uint64_t{bits16} << (16 * pair);
    }
    bits.repeats[k] = repeats;
    bits.marker_windows_before[k + 1] =
        static_cast<uint16_t>(bits.marker_windows_before[k] + (_mm_movemask_epi8(markers) != 0));
  }
  classify_window_scalar(w, kWindows - 1, bits);
}
#endif

#if QIM_CODEC_AVX2
// The same with 16 words a step, for hosts that have AVX2 (chosen at run time).
QIM_CODEC_TARGET_AVX2 void classify_plane_avx2(const uint16_t* w, PlaneBits& bits) {
  bits.marker_windows_before[0] = 0;
  for (std::size_t k = 0; k + 1 < kWindows; ++k) {
    uint64_t repeats = 0;
    __m256i markers = _mm256_setzero_si256();
    for (int half = 0; half < 2; ++half) {
      __m256i lanes[2];
      for (int h = 0; h < 2; ++h) {
        const uint16_t* at = w + 64 * k + 32 * half + 16 * h;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i run_word = _mm256_cmpeq_epi16(a, _mm256_srai_epi16(a, 15));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        lanes[h] = _mm256_and_si256(run_word, _mm256_cmpeq_epi16(a, b));
        const __m256i runs =
            _mm256_cmpeq_epi16(_mm256_or_si256(a, _mm256_set1_epi16(1)), _mm256_set1_epi16(kZeroRun));
        const __m256i end = _mm256_cmpeq_epi16(a, _mm256_set1_epi16(static_cast<short>(kEndOfPlane)));
        markers = _mm256_or_si256(markers, _mm256_or_si256(runs, end));
      }
      // packs works within 128-bit halves; the permute puts the four 8-word groups back in order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(lanes[0], lanes[1]), 0xD8);
      repeats |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(packed))} << (32 * half);
    }
    bits.repeats[k] = repeats;
    bits.marker_windows_before[k + 1] =
        static_cast<uint16_t>(bits.marker_windows_before[k] + (_mm256_movemask_epi8(markers) != 0));
  }
  classify_window_scalar(w, kWindows - 1, bits);
}
#endif

void classify_plane(const uint16_t* w, PlaneBits& bits) {
#if QIM_CODEC_AVX2
  if (host_has_avx2()) return classify_plane_avx2(w, bits);
#endif
#if QIM_CODEC_SSE2
  classify_plane_sse2(w, bits);
#else
  classify_plane_scalar(w, bits);
#endif
}

#if QIM_CODEC_SSE2
using BaselineBlocks = Sse2Blocks;
#else
struct BaselineBlocks {};  // not used: literal words go by memcpy on these hosts
#endif

// Plane words [p, end) to dst as literals (end may equal p), mended when kMarkers says the plane holds
// marker values. Short stretches go as two unconditional 8-word blocks (dst and the plane have the
// room: the encoder's output stays behind its input).
template <bool kMarkers, class Blocks>
[[gnu::always_inline]] inline void copy_literal_words(const uint16_t* w, std::size_t p, std::size_t end,
                                                      const PlaneBits& bits, uint16_t* dst,
                                                      std::size_t& markers_changed) {
  const std::size_t n = end - p;
  if (kMarkers && bits.marker_windows_before[(end + 63) / 64] != bits.marker_windows_before[p / 64]) {
    for (std::size_t j = 0; j < n; ++j) {
      const uint16_t mended = mend_marker_word(w[p + j]);
      markers_changed += mended != w[p + j];
      dst[j] = mended;
    }
    return;
  }
#if QIM_CODEC_SSE2
  // No library call here: around a call the compiler would keep the encoder's state in memory.
  const auto bytes = [w](std::size_t j) { return reinterpret_cast<const uint8_t*>(w + j); };
  if (n <= 16 && p + 16 <= kPlaneWords) [[likely]] {
    Blocks::copy_16(dst, bytes(p));
  } else if (n >= 16) {
    for (std::size_t j = 0; j + 16 < n; j += 16) {
      Blocks::copy_16(dst + j, bytes(p + j));
      hide_from_optimizer(j);  // else the loop is turned back into a memmove call
    }
    Blocks::copy_16(dst + n - 16, bytes(p + n - 16));
  } else if (n >= 8) {
    for (std::size_t j = 0; j + 8 < n; j += 8) {
      store_block(dst + j, load_block(w + p + j));
      hide_from_optimizer(j);  // else the loop is turned back into a memmove call
    }
    store_block(dst + n - 8, load_block(w + p + n - 8));
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      dst[j] = w[p + j];
      hide_from_optimizer(j);
    }
  }
#else
  std::memcpy(dst, w + p, 2 * n);
#endif
}

// The last word of a run that goes on past window k - 1: the first clear bit of the map from window k on.
std::size_t run_end_after(const PlaneBits& bits, std::size_t k) {
  while (bits.repeats[k] == ~uint64_t{0}) ++k;  // the last word's bit is clear: this stops
  return 64 * k + lowest_bit(~bits.repeats[k]);
}

// The words of [0, t) as literals and runs; returns the words written to out.
template <bool kMarkers, class Blocks>
[[gnu::always_inline]] inline std::size_t encode_runs_body(const uint16_t* w, std::size_t t,
                                                           const PlaneBits& bits, uint16_t* __restrict out,
                                                           std::size_t& markers_changed_total) {
  std::size_t markers_changed = 0;  // a local: the compiler need not fear that it aliases the map
  // A run gives at most as many words as it has, so the output stays at or behind the input (o <= p).
  std::size_t p = 0, o = 0;
  for (std::size_t k = 0; k < kWindows && 64 * k < t; ++k) {
    const uint64_t repeats = bits.repeats[k];
    const uint64_t next = k + 1 < kWindows ? bits.repeats[k + 1] : 0;
    const uint64_t before = k > 0 ? bits.repeats[k - 1] : 0;
    // A run of 3 or more starts at j: bits j and j + 1 set, bit j - 1 clear. None starts at t or later.
    uint64_t starts = repeats & ((repeats >> 1) | (next << 63)) & ~((repeats << 1) | (before >> 63));
    if (64 * k + 64 > t) starts &= (uint64_t{1} << (t - 64 * k)) - 1;
    const uint64_t ends = ~repeats;  // a run's last word is the first clear bit from its start on
    const uint64_t ends_next = ~next;
    for (; starts != 0; starts &= starts - 1) {
      const std::size_t offset = lowest_bit(starts);
      const std::size_t run = 64 * k + offset;
      copy_literal_words<kMarkers, Blocks>(w, p, run, bits, out + o, markers_changed);
      o += run - p;
      // The clear bits from the run's start on, in this window and as much of the next as fits in 64
      // bits, so that a run crossing into the next window takes no branch (the last window's runs end
      // in it). Longer runs are looked up further.
      const uint64_t ends_here = (ends >> offset) | ((ends_next << 1) << (63 - offset));
      const std::size_t end = ends_here != 0 ? run + lowest_bit(ends_here) : run_end_after(bits, k + 1);
      const uint16_t value = w[run];
      // After a run word (which ends a run of the other value) the run's first word is a literal.
      const std::size_t literal_first = run != 0 && is_run_word(w[run - 1]);
      out[o] = value;
      o += literal_first;
      const std::size_t counted = end + 1 - run - literal_first;  // 2 or more
      if (counted >= 3) [[likely]] {
        out[o] = static_cast<uint16_t>(kZeroRun - (value & 1));  // 0x0000: 16009, 0xFFFF: 16008
        out[o + 1] = static_cast<uint16_t>(counted);
      } else {
        out[o] = out[o + 1] = value;
      }
      o += 2;
      p = end + 1;
    }
  }
  assert(p <= t);
  copy_literal_words<kMarkers, Blocks>(w, p, t, bits, out + o, markers_changed);
  markers_changed_total += markers_changed;
  return o + (t - p);
}

#if QIM_CODEC_AVX2
template <bool kMarkers>
[[gnu::noinline]] QIM_CODEC_TARGET_AVX2 std::size_t encode_runs_avx2(const uint16_t* w, std::size_t t,
                                                                     const PlaneBits& bits, uint16_t* out,
                                                                     std::size_t& markers_changed) {
  return encode_runs_body<kMarkers, Avx2Blocks>(w, t, bits, out, markers_changed);
}
#endif

// Kept out of line: inlined into encode_plane, the steps would share the registers with too much and
// keep their state in memory.
template <bool kMarkers>
[[gnu::noinline]] std::size_t encode_runs(const uint16_t* w, std::size_t t, const PlaneBits& bits,
                                          uint16_t* out, std::size_t& markers_changed) {
#if QIM_CODEC_AVX2
  if (host_has_avx2()) return encode_runs_avx2<kMarkers>(w, t, bits, out, markers_changed);
#endif
  return encode_runs_body<kMarkers, BaselineBlocks>(w, t, bits, out, markers_changed);
}

// Number of words at the end of `src` (n host words) equal to `value`.
std::size_t count_equal_words_backward(const uint16_t* src, std::size_t n, uint16_t value) {
  std::size_t i = n;
#if QIM_CODEC_SSE2
  const __m128i pattern = _mm_set1_epi16(static_cast<short>(value));
  while (i >= 8 && _mm_movemask_epi8(_mm_cmpeq_epi16(load_block(src + i - 8), pattern)) == 0xFFFF) i -= 8;
#else
  const uint64_t pattern = kLanes * value;
  while (i >= 4 && load_block(src + i - 4) == pattern) i -= 4;
#endif
  while (i > 0 && src[i - 1] == value) --i;
  return n - i;
}

}  // namespace

std::string_view to_string(Error error) {
  switch (error) {
    case Error::kNone:
      return "none";
    case Error::kTruncatedPalette:
      return "truncated-palette";
    case Error::kTruncatedPlaneRecord:
      return "truncated-plane-record";
    case Error::kRunMarkerWithoutCount:
      return "run-marker-without-count";
    case Error::kCodeBufferTooSmall:
      return "code-buffer-too-small";
  }
  return "unknown";
}

std::string_view message(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kTruncatedPalette:
      return "Invalid QIM file: it ends inside the 48-byte palette";
    case Error::kTruncatedPlaneRecord:
      return "Invalid QIM file: it ends inside a plane record";
    case Error::kRunMarkerWithoutCount:
      return "Invalid QIM file: it ends with a run marker that has no count";
    case Error::kCodeBufferTooSmall:
      return "QIM encoder: the code buffer holds fewer than 19202 words";
  }
  return "unknown QIM codec error";
}

PlaneDecodeResult decode_plane_record(std::span<const uint16_t> words,
                                      std::span<uint16_t, kPlaneWords> plane) {
  if constexpr (kLittleEndianHost) {
    return decode_record(LeBytes{reinterpret_cast<const uint8_t*>(words.data())}, words.size(), plane.data());
  } else {
    return decode_record(HostWords{words.data()}, words.size(), plane.data());
  }
}

FileDecodeResult decode_file(std::span<const uint8_t> file, Picture& picture) {
  FileDecodeResult result;
  const std::size_t palette_bytes = std::min(file.size(), kPaletteBytes);
  if (palette_bytes > 0) std::memcpy(picture.palette.data(), file.data(), palette_bytes);
  std::fill(picture.palette.begin() + palette_bytes, picture.palette.end(), uint8_t{0});
  std::size_t offset = palette_bytes;
  std::size_t plane = 0;
  if (palette_bytes < kPaletteBytes) {
    result.error = Error::kTruncatedPalette;
  } else {
    for (; plane < kPlanes; ++plane) {
      const std::size_t words = (file.size() - offset) / 2;
      const PlaneDecodeResult record =
          decode_record(LeBytes{file.data() + offset}, words, picture.planes[plane].data());
      if (record.overflowed()) result.overflowed_planes |= static_cast<uint8_t>(1u << plane);
      if (!record.ok()) {
        result.error = record.error;
        ++plane;  // decode_record wrote this one in full
        break;
      }
      offset += 2 * record.words_consumed;
      ++result.planes_complete;
    }
  }
  for (; plane < kPlanes; ++plane) picture.planes[plane].fill(kZeroWord);
  result.bytes_consumed = result.ok() ? offset : file.size();
  return result;
}

EncodeResult encode_plane(std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code) {
  EncodeResult result;
  if (code.size() < kMaxPlaneCodeWords) {
    result.error = Error::kCodeBufferTooSmall;
    return result;
  }
  const uint16_t* w = plane.data();
  uint16_t* out = code.data();
  PlaneBits bits;
  classify_plane(w, bits);
  // t: start of the run of equal run words that reaches the last word (kPlaneWords if there is none).
  // Runs before it end before it, since word t - 1 differs from word t.
  const uint16_t last = w[kPlaneWords - 1];
  const std::size_t t =
      is_run_word(last) ? kPlaneWords - count_equal_words_backward(w, kPlaneWords, last) : kPlaneWords;
  // The output stays at or behind the input up to t; the run at t adds at most one word, the end
  // marker another: kMaxPlaneCodeWords in all.
  std::size_t o = bits.marker_windows_before[kWindows] != 0
                      ? encode_runs<true>(w, t, bits, out, result.markers_changed)
                      : encode_runs<false>(w, t, bits, out, result.markers_changed);
  if (t < kPlaneWords) {
    std::size_t length = kPlaneWords - t;
    if (t > 0 && is_run_word(w[t - 1])) {
      out[o++] = last;
      --length;
    }
    if (last == kOnesWord && length > 0) {
      out[o++] = kOnesRun;
      out[o++] = static_cast<uint16_t>(length);
    }
  }
  out[o++] = kEndOfPlane;
  assert(o <= kMaxPlaneCodeWords);
  result.words = o;
  return result;
}

EncodedFile encode_file(const Picture& picture) {
  EncodedFile file;
  file.bytes.resize(kLargestEncodedFileBytes);
  std::memcpy(file.bytes.data(), picture.palette.data(), kPaletteBytes);
  std::size_t size = kPaletteBytes;
  std::vector<uint16_t> code(kMaxPlaneCodeWords);
  for (const Plane& plane : picture.planes) {
    const EncodeResult encoded = encode_plane(plane, code);
    file.markers_changed += encoded.markers_changed;
    size += store_words_le(std::span(code).first(encoded.words), std::span(file.bytes).subspan(size));
  }
  file.bytes.resize(size);
  return file;
}

std::size_t store_words_le(std::span<const uint16_t> words, std::span<uint8_t> bytes) {
  const std::size_t count = std::min(words.size(), bytes.size() / 2);
  if (count == 0) return 0;
  if constexpr (kLittleEndianHost) {
    std::memcpy(bytes.data(), words.data(), 2 * count);
  } else {
    for (std::size_t i = 0; i < count; ++i) store_le16(bytes.data() + 2 * i, words[i]);
  }
  return 2 * count;
}

void plane_to_bytes(std::span<const uint16_t, kPlaneWords> plane, std::span<uint8_t, kPlaneBytes> bytes) {
  store_words_le(plane, bytes);
}

void plane_from_bytes(std::span<const uint8_t, kPlaneBytes> bytes, std::span<uint16_t, kPlaneWords> plane) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(plane.data(), bytes.data(), kPlaneBytes);
  } else {
    for (std::size_t j = 0; j < kPlaneWords; ++j) plane[j] = load_le16(bytes.data() + 2 * j);
  }
}

namespace reference {

FileDecodeResult decode_file(std::span<const uint8_t> file, Picture& picture) {
  picture.palette.fill(0);
  for (Plane& plane : picture.planes) plane.fill(kZeroWord);
  FileDecodeResult result;
  for (std::size_t b = 0; b < kPaletteBytes && b < file.size(); ++b) picture.palette[b] = file[b];
  if (file.size() < kPaletteBytes) {
    result.error = Error::kTruncatedPalette;
    result.bytes_consumed = file.size();
    return result;
  }
  std::size_t offset = kPaletteBytes;
  const auto next_word = [&](uint16_t& word) {
    if (offset + 2 > file.size()) return false;
    word = load_le16(file.data() + offset);
    offset += 2;
    return true;
  };
  for (std::size_t p = 0; p < kPlanes; ++p) {
    Plane& plane = picture.planes[p];
    std::size_t j = 0;
    uint64_t given = 0;
    const auto put = [&](uint16_t word) {
      if (j < kPlaneWords) plane[j++] = word;
    };
    for (;;) {
      uint16_t w = 0;
      if (!next_word(w)) {
        result.error = Error::kTruncatedPlaneRecord;
        break;
      }
      if (w == kEndOfPlane) break;
      if (w == kZeroRun || w == kOnesRun) {
        uint16_t n = 0;
        if (!next_word(n)) {
          result.error = Error::kRunMarkerWithoutCount;
          break;
        }
        for (uint32_t k = 0; k < n; ++k) put(w == kZeroRun ? kZeroWord : kOnesWord);
        given += n;
      } else {
        put(w);
        ++given;
      }
    }
    if (given > kPlaneWords) result.overflowed_planes |= static_cast<uint8_t>(1u << p);
    if (!result.ok()) {
      result.bytes_consumed = file.size();
      return result;
    }
    ++result.planes_complete;
  }
  result.bytes_consumed = offset;
  return result;
}

EncodeResult encode_plane(std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code) {
  EncodeResult result;
  if (code.size() < kMaxPlaneCodeWords) {
    result.error = Error::kCodeBufferTooSmall;
    return result;
  }
  std::size_t o = 0;
  const auto append = [&](uint16_t word) { code[o++] = word; };
  const auto word_at = [&](std::size_t i) {
    const uint16_t mended = mend_marker_word(plane[i]);
    result.markers_changed += mended != plane[i];
    return mended;
  };
  const auto flush = [&](uint16_t& run, uint16_t marker, uint16_t run_word) {
    if (run >= 3) {
      append(marker);
      append(run);
    } else {
      for (uint16_t k = 0; k < run; ++k) append(run_word);
    }
    run = 0;
  };
  uint16_t prev = mend_marker_word(plane[0]);
  uint16_t zeros = 0;
  uint16_t ones = 0;
  for (std::size_t i = 0; i < kPlaneWords; ++i) {
    const uint16_t cur = word_at(i);
    if (cur == prev) {
      if (prev == kZeroWord) {
        ++zeros;
      } else if (prev == kOnesWord) {
        ++ones;
      } else {
        append(cur);
      }
    } else if (prev == kZeroWord) {
      flush(zeros, kZeroRun, kZeroWord);
      append(cur);
    } else if (prev == kOnesWord) {
      flush(ones, kOnesRun, kOnesWord);
      append(cur);
    } else if (cur == kOnesWord) {
      ++ones;
    } else if (cur == kZeroWord) {
      ++zeros;
    } else {
      append(cur);
    }
    prev = cur;
  }
  if (prev == kOnesWord && ones >= 1) {
    append(kOnesRun);
    append(ones);
  }
  append(kEndOfPlane);
  result.words = o;
  return result;
}

}  // namespace reference

}  // namespace qim::codec
