// QIM codec: the AVX2 encoder of the words before a plane's last run, chosen at run time on hosts
// with AVX2 (qim_paths.h). The rule it follows is in qim_encode.cpp ("Encoding").
//
// Stores past the end of what a step really writes are allowed where later steps overwrite them, never
// past the buffer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_encode_internal.h"
#include "lib/codec/qim_vector.h"

#if QIM_CODEC_AVX2
namespace qim::codec::encode_detail {
namespace {

using namespace vec;

// ---- The AVX2 encoder ----
//
// The same filter as the AVX-512 encoder's (qim_encode_avx512.cpp gives the rule), with what AVX2 has:
// there is no compress instruction, so 8 words at a time are moved down by a byte shuffle (vpshufb)
// whose pattern comes from a table of the 256 masks of 8 kept words. Two passes over the words below t:
//   1. The R (run word) and V (sign) bits of each 64-word window, by saturating the words to bytes
//      (0x0000 and 0xFFFF stay 0x00 and 0xFF, no other word becomes either) and a movemask.
//   2. A window at a time: B and the masks of the kept words and the markers with 64-bit shifts; then a
//      window of only literals is copied, a window of dropped words skipped, and any other has its marker
//      words set (0x0000 + 16009 is 16009, 0xFFFF + 16009 is 16008), is compressed 8 words a shuffle and
//      its words' places j are compressed the same way into a second buffer.
// Then the counts: a code word whose place is 2 or more past the one before's is a count (only dropped
// words part the two, and they lie between a marker and its count), its value that gap plus one. Only the
// code of the windows that hold a marker or a count is looked at, 16 words a step, with no branch a run.
//
// Planes of nearly only literals (noise), told by a sample of their windows, go by one fused pass instead:
// a window with neither run words nor marker values is copied as it is read, and only the others have
// their maps made and go as in pass 2 (encode_filter_avx2, kFused).

// Word i of entry m: the byte shuffle that moves the words of the 8-bit mask m down, in order.
struct CompressTable {
  alignas(16) std::array<std::array<uint8_t, 16>, 256> pattern;
};
constexpr CompressTable make_compress_table() {
  CompressTable t{};
  for (std::size_t m = 0; m < 256; ++m) {
    std::size_t n = 0;
    for (std::size_t lane = 0; lane < 8; ++lane) {
      if ((m >> lane) & 1) {
        t.pattern[m][2 * n] = static_cast<uint8_t>(2 * lane);
        t.pattern[m][2 * n + 1] = static_cast<uint8_t>(2 * lane + 1);
        ++n;
      }
    }
    for (; n < 8; ++n) t.pattern[m][2 * n] = t.pattern[m][2 * n + 1] = 0x80;  // zero: never read
  }
  return t;
}
alignas(64) constexpr CompressTable kCompressTable = make_compress_table();

// Window maps with one window of zeros before (index 0) and after the plane's.
constexpr std::size_t kAvx2MapWords = kWindows + 2;

// The run of the plane from its window-map words: bits for the word k after each word, or k before.
inline uint64_t bits_after(uint64_t here, uint64_t next, int k) {
  return (here >> k) | (next << (64 - k));
}
inline uint64_t bits_before(uint64_t here, uint64_t prev, int k) {
  return (here << k) | (prev >> (64 - k));
}

// Pass 1 over windows [0, windows): the R and V maps at 1 + k; returns whether a word is a marker value,
// and counts the windows without run words.
QIM_CODEC_TARGET_AVX2 inline bool map_windows_avx2(const uint16_t* w, std::size_t windows, uint64_t* runs,
                                                   uint64_t* ones, std::size_t& plain_windows) {
  __m256i markers = _mm256_setzero_si256();
  std::size_t plains = 0;
  const __m256i all = _mm256_set1_epi8(-1), none = _mm256_setzero_si256();
  for (std::size_t k = 0; k < windows; ++k) {
    const uint16_t* at = w + 64 * k;
    const __m256i a0 = load_block_avx2(at), a1 = load_block_avx2(at + 16), a2 = load_block_avx2(at + 32),
                  a3 = load_block_avx2(at + 48);
    markers = _mm256_or_si256(markers, _mm256_or_si256(marker_lanes_avx2(a0), marker_lanes_avx2(a1)));
    markers = _mm256_or_si256(markers, _mm256_or_si256(marker_lanes_avx2(a2), marker_lanes_avx2(a3)));
    // packs works within 128-bit halves; the permute puts the four 8-word groups back in order.
    const __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(a0, a1), 0xD8);
    const __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(a2, a3), 0xD8);
    const __m256i run_low = _mm256_or_si256(_mm256_cmpeq_epi8(low, all), _mm256_cmpeq_epi8(low, none));
    const __m256i run_high = _mm256_or_si256(_mm256_cmpeq_epi8(high, all), _mm256_cmpeq_epi8(high, none));
    runs[1 + k] = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(run_low))} |
                  uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(run_high))} << 32;
    plains += runs[1 + k] == 0;
    ones[1 + k] = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
                  uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
  }
  plain_windows = plains;
  return !_mm256_testz_si256(markers, markers);
}

// 16 words mended: marker values get bit 1 flipped; counts them.
QIM_CODEC_TARGET_AVX2 inline __m256i mend_avx2(__m256i words, std::size_t& mended) {
  const __m256i lanes = marker_lanes_avx2(words);
  mended += static_cast<std::size_t>(std::popcount(static_cast<uint32_t>(_mm256_movemask_epi8(lanes)))) / 2;
  return _mm256_xor_si256(words, _mm256_and_si256(lanes, _mm256_set1_epi16(kMarkerMendBit)));
}

// The words of a and b less `by`, saturated to bytes.
QIM_CODEC_TARGET_AVX2 inline __m256i moved(__m256i a, __m256i b, __m256i by) {
  return _mm256_packs_epi16(_mm256_sub_epi16(a, by), _mm256_sub_epi16(b, by));
}

// Whether one of the 64 words a0..a3 may be a run word or a marker value: true when one is, and of no
// other word than 0x270E (which the fused pass then takes as it takes a window of runs). Each kind of word
// sought is moved to 0 or 1 and saturated to bytes, in which only 0 and 1 stay 0 or 1: the run words
// + 1, the run markers - 16008, the end marker - 9998.
QIM_CODEC_TARGET_AVX2 inline bool window_may_hold_runs_or_markers_avx2(__m256i a0, __m256i a1, __m256i a2,
                                                                       __m256i a3) {
  const __m256i one8 = _mm256_set1_epi8(1);
  const __m256i runs = _mm256_min_epu8(_mm256_add_epi8(_mm256_packs_epi16(a0, a1), one8),
                                       _mm256_add_epi8(_mm256_packs_epi16(a2, a3), one8));
  const __m256i run_markers =
      _mm256_min_epu8(moved(a0, a1, _mm256_set1_epi16(kOnesRun)), moved(a2, a3, _mm256_set1_epi16(kOnesRun)));
  const __m256i ends = _mm256_min_epu8(moved(a0, a1, _mm256_set1_epi16(kEndOfPlane - 1)),
                                       moved(a2, a3, _mm256_set1_epi16(kEndOfPlane - 1)));
  const __m256i least = _mm256_min_epu8(runs, _mm256_min_epu8(run_markers, ends));
  const __m256i any = _mm256_cmpeq_epi8(_mm256_min_epu8(least, one8), least);
  return !_mm256_testz_si256(any, any);
}

// The fused pass's copies: windows k, k + 1, ... below `end` to out as long as they hold neither run
// words nor marker values; returns how many. Out of line, so that its loop has the registers to itself.
[[gnu::noinline]] QIM_CODEC_TARGET_AVX2 std::size_t copy_plain_windows_avx2(const uint16_t* w, std::size_t k,
                                                                            std::size_t end, uint16_t* out) {
  const std::size_t first = k;
  for (; k < end; ++k, out += 64) {
    const uint16_t* at = w + 64 * k;
    const __m256i a0 = load_block_avx2(at), a1 = load_block_avx2(at + 16), a2 = load_block_avx2(at + 32),
                  a3 = load_block_avx2(at + 48);
    if (window_may_hold_runs_or_markers_avx2(a0, a1, a2, a3)) [[unlikely]]
      break;
    store_block_avx2(out, a0);
    store_block_avx2(out + 16, a1);
    store_block_avx2(out + 32, a2);
    store_block_avx2(out + 48, a3);
  }
  return k - first;
}

// Pass 2 over the words of [0, t) with the maps of pass 1; returns the words written to out.
//
// kFused (planes that the sample of pick_fused_avx2 finds nearly all plain): the two passes in one, a
// window at a time. A whole window below t with neither run words nor marker values is copied as it is
// read; any other window has the maps of its window, the one before and the two after made first (those
// not made yet, as far as `mapped`; the map words past `mapped` are zero), is mended and goes as in
// pass 2. So the plane is read once where it is plain; elsewhere the maps are made as pass 1 makes them.
template <bool kMend, bool kPlain, bool kFused = false>
[[gnu::noinline]] QIM_CODEC_TARGET_AVX2 std::size_t encode_filter_avx2(const uint16_t* w, std::size_t t,
                                                                       uint64_t* runs, uint64_t* ones,
                                                                       uint16_t* __restrict out,
                                                                       std::size_t& markers_changed,
                                                                       std::size_t mapped = 0) {
  static_assert(!kFused || (kMend && !kPlain));
  const std::size_t windows = (t + 63) / 64;
  const std::size_t full_windows = t / 64;
  std::size_t mapped_through = 0;  // kFused: the maps of windows below this one and above k - 2 are made
  bool after_copy = false;         // kFused: the window before was copied, its last place not written
  // The places of the code words; entry 0 stands for the one before the first (none: -1 as a word).
  alignas(32) std::array<uint16_t, kPlaneWords + 32> places_store;
  uint16_t* const places = places_store.data() + 1;
  places_store[0] = 0xFFFF;
  // The code of the windows with a marker or a count: [spans[2i], spans[2i + 1]).
  std::array<uint32_t, 2 * kWindows> spans;
  std::size_t span_ends = 0;

  std::size_t o = 0, mended = 0;
  const auto repeats_at = [&](std::size_t m) {  // B of map word m
    return runs[m] & bits_after(runs[m], runs[m + 1], 1) & ~(ones[m] ^ bits_after(ones[m], ones[m + 1], 1));
  };
  uint64_t b_before = 0, b_here = repeats_at(1);
  __m256i numbers = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i sixteen = _mm256_set1_epi16(16), zero_run = _mm256_set1_epi16(kZeroRun);
  for (std::size_t k = 0; k < windows; ++k) {
    const std::size_t m = k + 1;
    if constexpr (kFused) {
      if (k < full_windows) {
        const std::size_t copied = copy_plain_windows_avx2(w, k, full_windows, out + o);
        if (copied != 0) {
          o += 64 * copied;
          k += copied - 1;
          after_copy = true;
          continue;
        }
      }
      // Windows k - 1 to k + 2: those of a copied window have no run words, yet may be made anew here.
      const std::size_t from = std::max(mapped_through, k == 0 ? std::size_t{0} : k - 1);
      const std::size_t to = std::min(k + 3, mapped);
      if (from < to) {
        std::size_t unused = 0;
        map_windows_avx2(w + 64 * from, to - from, runs + from, ones + from, unused);
        mapped_through = to;
      }
      if (after_copy) places[o - 1] = static_cast<uint16_t>(64 * k - 1);
      after_copy = false;
      b_before = repeats_at(m - 1);  // runs[0] is zero: none before the first window
      b_here = repeats_at(m);
      numbers = _mm256_add_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                 _mm256_set1_epi16(static_cast<short>(64 * k)));
    }
    // kPlain (planes of mostly such windows, without marker values): a window without run words is all
    // literals, told by its map alone. (No run ends in the three words before it either: that run's last
    // word would equal the window's first.) b_here is then made again for the window after.
    if (kPlain && runs[m] == 0 && 64 * k + 64 <= t) {
      const uint16_t* at = w + 64 * k;
      for (int q = 0; q < 4; ++q) store_block_avx2(out + o + 16 * q, load_block_avx2(at + 16 * q));
      o += 64;
      places[o - 1] = static_cast<uint16_t>(64 * k + 63);
      numbers = _mm256_add_epi16(numbers, _mm256_set1_epi16(64));
      b_before = 0;
      b_here = ~uint64_t{0};
      continue;
    }
    if (kPlain && b_here == ~uint64_t{0}) b_here = repeats_at(m);  // ~0 is a real value too: no harm
    const uint64_t b_next = m + 1 < kAvx2MapWords - 1 ? repeats_at(m + 1) : 0;
    const uint16_t* at = w + 64 * k;
    // No repeated run word in the window or in the three words before it: literals only.
    if ((b_here | (b_before >> 61)) == 0 && 64 * k + 64 <= t) {
      for (int q = 0; q < 4; ++q) {
        __m256i words = load_block_avx2(at + 16 * q);
        if constexpr (kMend) words = mend_avx2(words, mended);
        store_block_avx2(out + o + 16 * q, words);
      }
      o += 64;
      places[o - 1] = static_cast<uint16_t>(64 * k + 63);
      numbers = _mm256_add_epi16(numbers, _mm256_set1_epi16(64));
      b_before = b_here;
      b_here = b_next;
      continue;
    }
    const uint64_t r = runs[m], r_prev = runs[m - 1];
    const uint64_t b1 = bits_before(b_here, b_before, 1), b2 = bits_before(b_here, b_before, 2),
                   b3 = bits_before(b_here, b_before, 3);
    const uint64_t r1 = bits_before(r, r_prev, 1), r2 = bits_before(r, r_prev, 2),
                   r3 = bits_before(r, r_prev, 3);
    const uint64_t b_after = bits_after(b_here, b_next, 1);
    uint64_t marker = b_here & b_after & (~r1 | (b1 & ~b2 & r2));
    uint64_t keep = ~(b_here & b1 & (b2 | ~r2));
    uint64_t count = ~b_here & b1 & b2 & (b3 | ~r3);
    b_before = b_here;
    b_here = b_next;
    if (64 * k + 64 > t) {  // the run at t goes by other rules
      const uint64_t below = (uint64_t{1} << (t - 64 * k)) - 1;
      keep &= below;
      marker &= below;
      count &= below;
    }
    if (keep == 0) {
      numbers = _mm256_add_epi16(numbers, _mm256_set1_epi16(64));
      continue;
    }
    const bool special = (marker | count) != 0;
    const std::size_t start = o;
    // Stores of each byte's kept words: the kept words before it, all bytes at once.
    uint64_t counts = keep - ((keep >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    const uint64_t through = counts * 0x0101010101010101u;  // byte i: kept words of bytes 0..i
    uint8_t before[8];                                      // byte i: kept words of bytes 0..i-1
    const uint64_t before_bytes = through << 8;
    std::memcpy(before, &before_bytes, 8);
    for (int q = 0; q < 4; ++q) {
      __m256i words = load_block_avx2(at + 16 * q);
      if constexpr (kMend) words = mend_avx2(words, mended);
      // Marker lanes: bit q of marker to a lane mask, then + 16009.
      const auto bits16 = static_cast<short>(marker >> (16 * q));
      const __m256i lanes = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                              16384, static_cast<short>(0x8000));
      const __m256i is_marker = _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(bits16), lanes), lanes);
      words = _mm256_add_epi16(words, _mm256_and_si256(is_marker, zero_run));
      const auto byte_low = static_cast<uint8_t>(keep >> (16 * q)),
                 byte_high = static_cast<uint8_t>(keep >> (16 * q + 8));
      const __m256i pattern =
          _mm256_inserti128_si256(_mm256_castsi128_si256(load_block(kCompressTable.pattern[byte_low].data())),
                                  load_block(kCompressTable.pattern[byte_high].data()), 1);
      const __m256i code = _mm256_shuffle_epi8(words, pattern);
      const __m256i place = _mm256_shuffle_epi8(numbers, pattern);
      numbers = _mm256_add_epi16(numbers, sixteen);
      const std::size_t low_at = o + before[2 * q], high_at = o + before[2 * q + 1];
      store_block(out + low_at, _mm256_castsi256_si128(code));
      store_block(out + high_at, _mm256_extracti128_si256(code, 1));
      store_block(places + low_at, _mm256_castsi256_si128(place));
      store_block(places + high_at, _mm256_extracti128_si256(place, 1));
    }
    o += through >> 56;
    // A span right after the last one joins it.
    const bool joins = special && span_ends != 0 && spans[span_ends - 1] == start;
    const std::size_t span = joins ? span_ends - 2 : span_ends;
    spans[span] = joins ? spans[span] : static_cast<uint32_t>(start);
    spans[span + 1] = static_cast<uint32_t>(o);
    span_ends = special ? span + 2 : span_ends;
  }
  // The counts, in the code of each window with a marker or a count: lanes past the window's code keep
  // their words, so the steps may overlap the next window's and end past the code.
  places[o] = 0xFFFF;  // no count after the last code word
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i lane_numbers = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (std::size_t s = 0; s < span_ends; s += 2) {
    const std::size_t end = spans[s + 1];
    std::size_t i = spans[s];
    for (; i < end && i + 16 <= kPlaneWords; i += 16) {
      const __m256i place = load_block_avx2(places + i);
      const __m256i gap = _mm256_sub_epi16(place, load_block_avx2(places + i - 1));
      const __m256i in_span =
          _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(end - i)), lane_numbers);
      const __m256i is_count = _mm256_and_si256(_mm256_cmpgt_epi16(gap, one), in_span);
      store_block_avx2(out + i,
                       _mm256_blendv_epi8(load_block_avx2(out + i), _mm256_add_epi16(gap, one), is_count));
    }
    for (; i < end; ++i) {  // the last words of the plane
      const auto gap = static_cast<uint16_t>(places[i] - places[i - 1]);
      if (gap >= 2 && gap < 0x8000) out[i] = static_cast<uint16_t>(gap + 1);
    }
  }
  markers_changed += mended;
  return o;
}

// Whether the plane goes by the fused pass: at most kAvx2SampleMostFlagged of the kAvx2SampleWindows
// windows kAvx2SampleStride apart hold a run word or a marker value. Noise nearly always passes, a plane
// of runs fails at its first windows; the fused pass is right on any plane, only slower where runs are
// many.
QIM_CODEC_TARGET_AVX2 inline bool pick_fused_avx2(const uint16_t* w, std::size_t t) {
  if (t < 64 * (kAvx2SampleStride * (kAvx2SampleWindows - 1) + 1)) return false;
  std::size_t flagged = 0;
  for (std::size_t i = 0; i < kAvx2SampleWindows; ++i) {
    const uint16_t* at = w + 64 * kAvx2SampleStride * i;
    flagged += window_may_hold_runs_or_markers_avx2(load_block_avx2(at), load_block_avx2(at + 16),
                                                    load_block_avx2(at + 32), load_block_avx2(at + 48));
    if (flagged > kAvx2SampleMostFlagged) return false;
  }
  return true;
}

}  // namespace

// The words of [0, t) as literals and runs; returns the words written to out.
QIM_CODEC_TARGET_AVX2 std::size_t encode_avx2(const uint16_t* w, std::size_t t, uint16_t* out,
                                              std::size_t& markers_changed) {
  alignas(64) std::array<uint64_t, kAvx2MapWords> runs, ones;
  runs[0] = ones[0] = 0;
  // The windows below t and one after (pass 2 looks a word past each window's end).
  const std::size_t mapped = std::min(kWindows, (t + 63) / 64 + 1);
  if (pick_fused_avx2(w, t)) {
    std::fill(runs.begin() + static_cast<std::ptrdiff_t>(1 + mapped), runs.end(), 0);
    std::fill(ones.begin() + static_cast<std::ptrdiff_t>(1 + mapped), ones.end(), 0);
    return encode_filter_avx2<true, false, true>(w, t, runs.data(), ones.data(), out, markers_changed,
                                                 mapped);
  }
  std::size_t plain_windows = 0;
  const bool markers = map_windows_avx2(w, mapped, runs.data(), ones.data(), plain_windows);
  std::fill(runs.begin() + static_cast<std::ptrdiff_t>(1 + mapped), runs.end(), 0);
  std::fill(ones.begin() + static_cast<std::ptrdiff_t>(1 + mapped), ones.end(), 0);
  if (markers) return encode_filter_avx2<true, false>(w, t, runs.data(), ones.data(), out, markers_changed);
  // Planes of mostly windows without run words (noise) test for them first: there the test is nearly
  // always taken; elsewhere it would be one more branch to guess.
  return 8 * plain_windows >= 7 * mapped
             ? encode_filter_avx2<false, true>(w, t, runs.data(), ones.data(), out, markers_changed)
             : encode_filter_avx2<false, false>(w, t, runs.data(), ones.data(), out, markers_changed);
}

}  // namespace qim::codec::encode_detail
#endif
