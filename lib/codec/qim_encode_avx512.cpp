// QIM codec: the AVX-512 encoder of the words before a plane's last run, and its search for that run,
// chosen at run time on hosts with AVX-512 (qim_paths.h).
//
// Stores past the end of what a step really writes are allowed where later steps overwrite them, never
// past the buffer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_encode_internal.h"
#include "lib/codec/qim_vector.h"

#if QIM_CODEC_AVX512
namespace qim::codec::encode_detail {
namespace {

using namespace vec;

// ---- The AVX-512 encoder ----
//
// Word by word, the rule of qim_encode.cpp ("Encoding") is a filter: each plane word gives at most one code
// word. Take a run of equal run words [a, z] and its counted start c (a, or a + 1 when word a - 1 is a run
// word). If z >= c + 2 (3 or more counted), word c gives the marker, c + 1 to z - 1 give nothing and z gives
// the count, z + 1 - c; every other word gives itself, mended. So the code is the plane with the markers set,
// compressed by a mask of the words kept (vpcompressw, 32 words a step), and then the counts set, with no
// branch for a run.
//
// With B "run word equal to the next word", R "run word" and Bk, Rk their bits for word j - k (B-1 for
// word j + 1), word j is
//   the marker   B0 & B-1 & (~R1 | (B1 & ~B2 & R2))    c, with c + 1 and c + 2 in the run
//   dropped      B0 & B1 & (B2 | ~R2)                  c + 1 to z - 1
//   the count    ~B0 & B1 & B2 & (B3 | ~R3)            z, z >= c + 2
// The places j of the kept words are compressed alongside them. Only dropped words part a code word's
// place from the one before's, and those lie between a marker and its count: so a code word whose place
// is 2 or more past the one before's is a count, and that gap (z - c) plus one its value. That takes no
// mask for the counts or the markers among the code words.
//
// On some machines with AVX-512, filling a mask register or reading one costs more than a vector
// instruction, and so does a compare into one; vpcompressw costs several, and its zeroing form waits for
// the old value of its destination. So the encoder goes in three passes over the words below t, each with
// few of those: it maps the plane's R and V (0xFFFF) bits, computes the masks above 512 words at a time on
// the maps, then compresses each block (two compresses with one mask) and sets its counts.

constexpr std::size_t kBlocks = kPlaneWords / 32;
static_assert(kBlocks * 32 == kPlaneWords && kBlocks % 8 == 0);
// vpternlog's truth table of f(a, b, c) is f of these columns, bit by bit: kA & ~kB is a & ~b.
constexpr int kA = 0xF0, kB = 0xCC, kC = 0xAA;
// Map words: one of zeros before the plane's 300, then room for the 512-bit steps past them.
constexpr std::size_t kMapWords = 1 + kWindows + 16;

struct FilterMaps {
  // The R and V bits of blocks 2i and 2i + 1 in entry i, as vpacksswb puts the two blocks' words: 8 of
  // block 2i, 8 of block 2i + 1, the next 8 of each, and so on.
  alignas(64) std::array<__mmask64, kBlocks / 2 + 8> packed_runs;
  alignas(64) std::array<__mmask64, kBlocks / 2 + 8> packed_ones;
  // Bit j % 64 of word 1 + j / 64, and zeros around.
  alignas(64) std::array<uint64_t, kMapWords> runs;     // R: word j is 0x0000 or 0xFFFF
  alignas(64) std::array<uint64_t, kMapWords> ones;     // V: word j is 0xFFFF
  alignas(64) std::array<uint64_t, kMapWords> repeats;  // B
  // Bit j % 32 of entry j / 32.
  alignas(64) std::array<uint32_t, 2 * kMapWords> keep;     // word j gives a code word
  alignas(64) std::array<uint32_t, 2 * kMapWords> special;  // a marker or a count
  alignas(64) std::array<uint32_t, 2 * kMapWords> markers;  // the marker of a run of 3 or more
};

QIM_CODEC_TARGET_AVX512 inline __m512i load_words(const void* p) {
  return _mm512_loadu_si512(p);
}

// Pass 1: the R and V bits of blocks [0, blocks) and maybe the block after; returns whether they hold
// a marker value. Saturated to bytes, 0x0000 and 0xFFFF stay 0x00 and 0xFF and no other word becomes
// either, so the bits come from the bytes of two blocks at once.
QIM_CODEC_TARGET_AVX512 inline bool map_blocks_avx512(const uint16_t* w, std::size_t blocks, FilterMaps& m) {
  const __m512i one = _mm512_set1_epi16(1);
  __m512i near_marker = _mm512_set1_epi16(-1);
  for (std::size_t i = 0; 2 * i < blocks; ++i) {
    const __m512i first = load_words(w + 64 * i), second = load_words(w + 64 * i + 32);
    const __m512i bytes = _mm512_packs_epi16(first, second);
    // 0x00 and 0xFF are the bytes that come to 0 or 1 plus one.
    const __m512i one8 = _mm512_set1_epi8(1);
    m.packed_runs[i] = _mm512_cmple_epu8_mask(_mm512_add_epi8(bytes, one8), one8);
    m.packed_ones[i] = _mm512_movepi8_mask(bytes);
    // A 0 lane where a word is a marker value: 16008 | 1 and 16009 give 16009; and 9999.
    const __m512i zero_run = _mm512_set1_epi16(kZeroRun),
                  end = _mm512_set1_epi16(static_cast<short>(kEndOfPlane));
    const __m512i markers_first = _mm512_min_epu16(
        _mm512_ternarylogic_epi32(first, one, zero_run, (kA | kB) ^ kC), _mm512_xor_si512(first, end));
    const __m512i markers_second = _mm512_min_epu16(
        _mm512_ternarylogic_epi32(second, one, zero_run, (kA | kB) ^ kC), _mm512_xor_si512(second, end));
    near_marker = _mm512_min_epu16(near_marker, _mm512_min_epu16(markers_first, markers_second));
  }
  return _mm512_cmpeq_epi16_mask(near_marker, _mm512_setzero_si512()) != 0;
}

// Pass 2: the filter's masks for blocks [0, blocks), 512 words a step; none for the words from t on.
QIM_CODEC_TARGET_AVX512 inline void filter_masks_avx512(std::size_t t, std::size_t blocks, FilterMaps& m) {
  // Bytes 0, 2, 4, 6 of an entry are block 2i's, bytes 1, 3, 5, 7 block 2i + 1's: in order, they make
  // map word 1 + i.
  const std::size_t pairs = (blocks + 1) / 2, groups = (pairs + 7) / 8;
  std::fill(m.packed_runs.begin() + static_cast<std::ptrdiff_t>(pairs),
            m.packed_runs.begin() + static_cast<std::ptrdiff_t>(8 * groups), 0);
  std::fill(m.packed_ones.begin() + static_cast<std::ptrdiff_t>(pairs),
            m.packed_ones.begin() + static_cast<std::ptrdiff_t>(8 * groups), 0);
  alignas(64) static constexpr std::array<uint8_t, 64> kOrder = [] {
    std::array<uint8_t, 64> order{};
    for (std::size_t i = 0; i < 64; ++i)
      order[i] = static_cast<uint8_t>(i % 16 / 8 * 8 + 2 * (i % 4) + i % 8 / 4);
    return order;
  }();
  const __m512i order = _mm512_load_si512(kOrder.data());
  m.runs[0] = m.ones[0] = m.repeats[0] = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    _mm512_storeu_si512(m.runs.data() + 1 + 8 * g,
                        _mm512_shuffle_epi8(_mm512_load_si512(m.packed_runs.data() + 8 * g), order));
    _mm512_storeu_si512(m.ones.data() + 1 + 8 * g,
                        _mm512_shuffle_epi8(_mm512_load_si512(m.packed_ones.data() + 8 * g), order));
  }
  const std::size_t used = 1 + 8 * groups;  // map words written
  std::fill(m.runs.begin() + static_cast<std::ptrdiff_t>(used), m.runs.end(), 0);
  std::fill(m.ones.begin() + static_cast<std::ptrdiff_t>(used), m.ones.end(), 0);
  // A word's bits for the word k after it: shrdi(a, a's words shifted by one, k); k before: shldi.
  // Each step is 8 map words, 512 plane words.
  for (std::size_t q = 1; q < used; q += 8) {
    const __m512i r = load_words(m.runs.data() + q), v = load_words(m.ones.data() + q);
    const __m512i r_after = _mm512_shrdi_epi64(r, load_words(m.runs.data() + q + 1), 1);
    const __m512i v_after = _mm512_shrdi_epi64(v, load_words(m.ones.data() + q + 1), 1);
    // B: both run words, of the same sign.
    _mm512_storeu_si512(m.repeats.data() + q,
                        _mm512_ternarylogic_epi32(r, r_after, _mm512_xor_si512(v, v_after), kA & kB & ~kC));
  }
  std::fill(m.repeats.begin() + static_cast<std::ptrdiff_t>(used), m.repeats.end(), 0);
  for (std::size_t q = 1; q < used; q += 8) {
    const __m512i b0 = load_words(m.repeats.data() + q), b_before = load_words(m.repeats.data() + q - 1);
    const __m512i r = load_words(m.runs.data() + q), r_before = load_words(m.runs.data() + q - 1);
    const __m512i b1 = _mm512_shldi_epi64(b0, b_before, 1), b2 = _mm512_shldi_epi64(b0, b_before, 2),
                  b3 = _mm512_shldi_epi64(b0, b_before, 3);
    const __m512i r1 = _mm512_shldi_epi64(r, r_before, 1), r2 = _mm512_shldi_epi64(r, r_before, 2),
                  r3 = _mm512_shldi_epi64(r, r_before, 3);
    const __m512i b_after = _mm512_shrdi_epi64(b0, load_words(m.repeats.data() + q + 1), 1);
    const __m512i second = _mm512_ternarylogic_epi32(b1, b2, r2, kA & ~kB & kC);  // B1 & ~B2 & R2
    const __m512i markers =
        _mm512_and_si512(_mm512_ternarylogic_epi32(r1, second, b_after, (~kA | kB) & kC), b0);
    const __m512i dropped = _mm512_and_si512(_mm512_ternarylogic_epi32(b1, b2, r2, kA & (kB | ~kC)), b0);
    const __m512i tail = _mm512_ternarylogic_epi32(b1, b3, r3, kA & (kB | ~kC));  // B1 & (B3 | ~R3)
    const __m512i counts = _mm512_ternarylogic_epi32(tail, b2, b0, kA & kB & ~kC);
    const std::size_t e = 2 * (q - 1);  // the step's first block
    _mm512_store_si512(m.keep.data() + e, _mm512_ternarylogic_epi32(dropped, dropped, dropped, ~kA & 0xFF));
    _mm512_store_si512(m.special.data() + e, _mm512_or_si512(markers, counts));
    _mm512_store_si512(m.markers.data() + e, markers);
  }
  // The run that starts at t is the encoder's last and goes by other rules.
  if (t < kPlaneWords) {
    const std::size_t b = t / 32;
    const uint32_t below = (1u << (t % 32)) - 1;
    m.keep[b] &= below;
    m.special[b] &= below;
    m.markers[b] &= below;
  }
}

struct FilterCode {
  std::size_t o = 0;  // code words written
  std::size_t mended = 0;
  uint32_t before = 0xFFFF;  // the place j of the last code word so far (none: -1 as a word)
  __m512i numbers;           // lanes: j for the words j of the block
};

// The words of a where mask is set, moved down to the low lanes; the other lanes keep a's. (The
// zeroing form waits here for the last value of its destination register, which can chain the blocks'
// compresses one after the other.)
QIM_CODEC_TARGET_AVX512 inline __m512i compress_words(__mmask32 mask, __m512i a) {
  return _mm512_mask_compress_epi16(a, mask, a);
}

// a where the lanes of mask are 0xFFFF, b where they are 0.
QIM_CODEC_TARGET_AVX512 inline __m512i select(__m512i mask, __m512i a, __m512i b) {
  return _mm512_ternarylogic_epi32(mask, a, b, (kA & kB) | (~kA & kC));
}

// Pass 3: block b's code words, with its masks of kept words, of markers and counts, and of markers.
template <bool kMend>
[[gnu::always_inline]] QIM_CODEC_TARGET_AVX512 inline void code_block_avx512(const uint16_t* w, std::size_t b,
                                                                             uint32_t keep, uint32_t special,
                                                                             uint32_t marker_bits,
                                                                             uint16_t* __restrict out,
                                                                             FilterCode& c) {
  const __m512i numbers = c.numbers;
  c.numbers = _mm512_add_epi16(c.numbers, _mm512_set1_epi16(32));
  if (keep == 0) return;
  __m512i words = load_words(w + 32 * b);
  const __m512i one = _mm512_set1_epi16(1);
  if constexpr (kMend) {
    // Marker values: 9999 becomes 9997, 16008 and 16009 become 16010 and 16011 (never run words).
    const __mmask32 end_marker =
        _mm512_cmpeq_epi16_mask(words, _mm512_set1_epi16(static_cast<short>(kEndOfPlane)));
    const __mmask32 run_marker =
        _mm512_cmpeq_epi16_mask(_mm512_or_si512(words, one), _mm512_set1_epi16(kZeroRun));
    c.mended += static_cast<std::size_t>(std::popcount(_cvtmask32_u32(end_marker)) +
                                         std::popcount(_cvtmask32_u32(run_marker)));
    words = _mm512_mask_sub_epi16(words, end_marker, words, _mm512_set1_epi16(kMarkerMendBit));
    words = _mm512_mask_add_epi16(words, run_marker, words, _mm512_set1_epi16(kMarkerMendBit));
  }
  if (keep == ~0u && special == 0) {
    // Literals only.
    _mm512_storeu_si512(out + c.o, words);
    c.o += 32;
    c.before = static_cast<uint32_t>(32 * b + 31);
    return;
  }
  // Markers: 16009 - bit 0 (0x0000 runs get 16009, 0xFFFF runs 16008).
  words = _mm512_mask_sub_epi16(words, _cvtu32_mask32(marker_bits), _mm512_set1_epi16(kZeroRun),
                                _mm512_and_si512(words, one));
  const __mmask32 kept = _cvtu32_mask32(keep);
  const __m512i code = compress_words(kept, words), places = compress_words(kept, numbers);
  // Lane i: the place of code word i - 1; lane 0: of the last before the block.
  const __m512i places_before =
      _mm512_permutex2var_epi16(places,
                                _mm512_set_epi16(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                                 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 32),
                                _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c.before))));
  c.before = static_cast<uint32_t>(32 * b + 31 - static_cast<std::size_t>(std::countl_zero(keep)));
  const auto kept_words = static_cast<uint32_t>(std::popcount(keep));
  // A count is the one code word whose plane word does not come right after the one before's: with
  // the marker's place c and its own z, the count is z + 1 - c. Lanes of not_count: 0xFFFF where
  // z - c - 2 < 0.
  const __m512i gap = _mm512_sub_epi16(places, places_before);
  const __m512i not_count = _mm512_srai_epi16(_mm512_sub_epi16(gap, _mm512_set1_epi16(2)), 15);
  // The code stays at or behind the plane (o <= 32b), so the whole store stays in the buffer.
  _mm512_storeu_si512(out + c.o, select(not_count, code, _mm512_add_epi16(gap, one)));
  c.o += kept_words;
}

template <bool kMend>
QIM_CODEC_TARGET_AVX512 inline void code_blocks_avx512(const uint16_t* w, std::size_t blocks,
                                                       const FilterMaps& m, uint16_t* __restrict out,
                                                       FilterCode& c) {
  for (std::size_t b = 0; b < blocks; ++b)
    code_block_avx512<kMend>(w, b, m.keep[b], m.special[b], m.markers[b], out, c);
}

// ---- The fused pass ----
//
// Planes of nearly only literals (noise), told by the sample of pick_fused_avx512, go by one pass as the
// AVX2 encoder's do: a window with neither run words nor marker values is copied as it is read, two loads
// and two stores; any other has the R and V bits of its window, the one before and the one after made
// there and then, its masks computed as above on those map words, and its two blocks coded as in pass 3.

// Whether one of the 64 words a0, a1 may be a run word or a marker value: true when one is, and of no
// other word than 0x270E (which the fused pass then takes as it takes a window of runs). Each kind of word
// sought is moved to 0 or 1 and saturated to bytes, in which only 0 and 1 stay 0 or 1: the run words
// + 1, the run markers - 16008, the end marker - 9998. One compare into a mask a window.
QIM_CODEC_TARGET_AVX512 inline bool window_may_hold_runs_or_markers_avx512(__m512i a0, __m512i a1) {
  const __m512i one8 = _mm512_set1_epi8(1);
  const __m512i runs = _mm512_add_epi8(_mm512_packs_epi16(a0, a1), one8);
  const __m512i run_by = _mm512_set1_epi16(kOnesRun), end_by = _mm512_set1_epi16(kEndOfPlane - 1);
  const __m512i run_markers = _mm512_packs_epi16(_mm512_sub_epi16(a0, run_by), _mm512_sub_epi16(a1, run_by));
  const __m512i ends = _mm512_packs_epi16(_mm512_sub_epi16(a0, end_by), _mm512_sub_epi16(a1, end_by));
  const __m512i least = _mm512_min_epu8(runs, _mm512_min_epu8(run_markers, ends));
  return _mm512_cmple_epu8_mask(least, one8) != 0;
}

// The fused pass's copies: windows k, k + 1, ... below `end` to out as long as they hold neither run
// words nor marker values; returns how many. Out of line, so that its loop has the registers to itself.
[[gnu::noinline]] QIM_CODEC_TARGET_AVX512 std::size_t copy_plain_windows_avx512(const uint16_t* w,
                                                                                std::size_t k,
                                                                                std::size_t end,
                                                                                uint16_t* out) {
  const std::size_t first = k;
  for (; k < end; ++k, out += 64) {
    const __m512i a0 = load_words(w + 64 * k), a1 = load_words(w + 64 * k + 32);
    if (window_may_hold_runs_or_markers_avx512(a0, a1)) [[unlikely]]
      break;
    _mm512_storeu_si512(out, a0);
    _mm512_storeu_si512(out + 32, a1);
  }
  return k - first;
}

// The R and V bits of window k (zeros for a window past the plane's): as in pass 1, with the two
// blocks' bytes put back in order.
struct WindowMap {
  uint64_t runs = 0, ones = 0;
};
QIM_CODEC_TARGET_AVX512 inline WindowMap map_window_avx512(const uint16_t* w, std::size_t k) {
  if (k >= kWindows) return {};
  const __m512i one8 = _mm512_set1_epi8(1);
  const __m512i packed = _mm512_packs_epi16(load_words(w + 64 * k), load_words(w + 64 * k + 32));
  const __m512i bytes = _mm512_permutex2var_epi64(packed, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed);
  return {_cvtmask64_u64(_mm512_cmple_epu8_mask(_mm512_add_epi8(bytes, one8), one8)),
          _cvtmask64_u64(_mm512_movepi8_mask(bytes))};
}

// B of a window from its map and the next window's (of which only the first word counts here).
inline uint64_t repeats_of(const WindowMap& here, const WindowMap& next) {
  const uint64_t r_after = (here.runs >> 1) | (next.runs << 63);
  const uint64_t v_after = (here.ones >> 1) | (next.ones << 63);
  return here.runs & r_after & ~(here.ones ^ v_after);
}

// The words of [0, t) by the fused pass; returns the words written to out.
[[gnu::noinline]] QIM_CODEC_TARGET_AVX512 std::size_t encode_fused_avx512(const uint16_t* w, std::size_t t,
                                                                          uint16_t* __restrict out,
                                                                          std::size_t& markers_changed) {
  const std::size_t windows = (t + 63) / 64, full_windows = t / 64;
  const __m512i lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                         14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  FilterCode c;
  for (std::size_t k = 0; k < windows; ++k) {
    if (k < full_windows) {
      const std::size_t copied = copy_plain_windows_avx512(w, k, full_windows, out + c.o);
      if (copied != 0) {
        c.o += 64 * copied;
        k += copied;
        c.before = static_cast<uint32_t>(64 * k - 1);
        if (k == windows) break;
      }
    }
    // Windows k - 1, k and k + 1; of k + 1 only B of its first word is used, which needs no more.
    const WindowMap before = k == 0 ? WindowMap{} : map_window_avx512(w, k - 1),
                    here = map_window_avx512(w, k), next = map_window_avx512(w, k + 1);
    const uint64_t b0 = repeats_of(here, next), b_before = repeats_of(before, here),
                   b_next = repeats_of(next, WindowMap{});
    const uint64_t r = here.runs, r_prev = before.runs;
    const uint64_t b1 = (b0 << 1) | (b_before >> 63), b2 = (b0 << 2) | (b_before >> 62),
                   b3 = (b0 << 3) | (b_before >> 61);
    const uint64_t r1 = (r << 1) | (r_prev >> 63), r2 = (r << 2) | (r_prev >> 62),
                   r3 = (r << 3) | (r_prev >> 61);
    const uint64_t b_after = (b0 >> 1) | (b_next << 63);
    uint64_t marker = b0 & b_after & (~r1 | (b1 & ~b2 & r2));
    uint64_t keep = ~(b0 & b1 & (b2 | ~r2));
    uint64_t count = ~b0 & b1 & b2 & (b3 | ~r3);
    if (64 * k + 64 > t) {  // the run at t goes by other rules
      const uint64_t below = (uint64_t{1} << (t - 64 * k)) - 1;
      keep &= below;
      marker &= below;
      count &= below;
    }
    const uint64_t special = marker | count;
    c.numbers = _mm512_add_epi16(lanes, _mm512_set1_epi16(static_cast<short>(64 * k)));
    code_block_avx512<true>(w, 2 * k, static_cast<uint32_t>(keep), static_cast<uint32_t>(special),
                            static_cast<uint32_t>(marker), out, c);
    code_block_avx512<true>(w, 2 * k + 1, static_cast<uint32_t>(keep >> 32),
                            static_cast<uint32_t>(special >> 32), static_cast<uint32_t>(marker >> 32), out,
                            c);
  }
  markers_changed += c.mended;
  return c.o;
}

// Whether the plane goes by the fused pass: the AVX2 encoder's rule, at most kAvx2SampleMostFlagged of
// the kAvx2SampleWindows windows kAvx2SampleStride apart hold a run word or a marker value. Noise nearly
// always passes, a plane of runs fails at its first windows; the fused pass is right on any plane, only
// slower where runs are many.
QIM_CODEC_TARGET_AVX512 inline bool pick_fused_avx512(const uint16_t* w, std::size_t t) {
  if (t < 64 * (kAvx2SampleStride * (kAvx2SampleWindows - 1) + 1)) return false;
  std::size_t flagged = 0;
  for (std::size_t i = 0; i < kAvx2SampleWindows; ++i) {
    const uint16_t* at = w + 64 * kAvx2SampleStride * i;
    flagged += window_may_hold_runs_or_markers_avx512(load_words(at), load_words(at + 32));
    if (flagged > kAvx2SampleMostFlagged) return false;
  }
  return true;
}

}  // namespace

// The words of [0, t) as literals and runs; returns the words written to out.
[[gnu::noinline]] QIM_CODEC_TARGET_AVX512 std::size_t encode_filter_avx512(const uint16_t* w, std::size_t t,
                                                                           uint16_t* __restrict out,
                                                                           std::size_t& markers_changed) {
  if (pick_fused_avx512(w, t)) return encode_fused_avx512(w, t, out, markers_changed);
  const std::size_t blocks = (t + 31) / 32;
  FilterMaps m;
  const bool markers = map_blocks_avx512(w, blocks, m);
  filter_masks_avx512(t, blocks, m);
  FilterCode c;
  c.numbers = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                               11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  if (markers) {
    code_blocks_avx512<true>(w, blocks, m, out, c);
  } else {
    code_blocks_avx512<false>(w, blocks, m, out, c);
  }
  markers_changed += c.mended;
  return c.o;
}

// Number of words at the end of `src` (n host words) equal to `value`: 128 words a test.
[[gnu::noinline]] QIM_CODEC_TARGET_AVX512 std::size_t count_equal_words_backward_avx512(const uint16_t* src,
                                                                                        std::size_t n,
                                                                                        uint16_t value) {
  const __m512i pattern = _mm512_set1_epi16(static_cast<short>(value));
  std::size_t i = n;
  for (; i >= 128; i -= 128) {
    const uint16_t* at = src + i - 128;
    // (a ^ c) | (b ^ c): 0 where both words equal the pattern.
    const __m512i low =
        _mm512_ternarylogic_epi32(load_words(at), load_words(at + 32), pattern, (kA ^ kC) | (kB ^ kC));
    const __m512i high =
        _mm512_ternarylogic_epi32(load_words(at + 64), load_words(at + 96), pattern, (kA ^ kC) | (kB ^ kC));
    if (_mm512_test_epi16_mask(low, low) != 0 || _mm512_test_epi16_mask(high, high) != 0) break;
  }
  for (; i >= 32; i -= 32) {
    const uint32_t other = _mm512_cmpneq_epi16_mask(load_words(src + i - 32), pattern);
    if (other != 0) return n - i + static_cast<std::size_t>(std::countl_zero(other));
  }
  while (i > 0 && src[i - 1] == value) --i;
  return n - i;
}

}  // namespace qim::codec::encode_detail
#endif
