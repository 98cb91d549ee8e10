// QIM codec: encoding of planes and files (the format is described in qim_codec.h).
//
// Encoding first maps the plane, a bit a word, then takes the runs of 3 or more out of the map (see
// "Encoding" below). The map is made 8 words a step with SSE2, else a word at a time. Machines with AVX2
// or AVX-512 (chosen at run time) take the rule as a filter instead, 16 or 32 words a step with no branch
// for a run (qim_encode_avx2.cpp, qim_encode_avx512.cpp). The paths are listed in qim_paths.h.
//
// Stores past the end of what a step really writes are allowed where later steps overwrite them, never
// past the buffer.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_encode_internal.h"
#include "lib/codec/qim_paths.h"
#include "lib/codec/qim_vector.h"

namespace qim::codec {
namespace {

using namespace vec;
using encode_detail::kWindows;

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

void classify_plane_scalar(const uint16_t* w, PlaneBits& bits) {
  bits.marker_windows_before[0] = 0;
  for (std::size_t k = 0; k < kWindows; ++k) classify_window_scalar(w, k, bits);
}

#if QIM_CODEC_SSE2
// Windows 0 to 298 by blocks (each reads one word past its window); the last window word by word.
void classify_plane_sse2(const uint16_t* w, PlaneBits& bits) {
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

// Literal words go by memcpy on the portable path.
struct PortableBlocks {};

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
  if constexpr (std::is_same_v<Blocks, PortableBlocks>) {
    std::memcpy(dst, w + p, 2 * n);
  } else {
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
#endif
  }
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

// Kept out of line: inlined into encode_plane, the steps would share the registers with too much and
// keep their state in memory.
template <bool kMarkers, class Blocks>
[[gnu::noinline]] std::size_t encode_runs(const uint16_t* w, std::size_t t, const PlaneBits& bits,
                                          uint16_t* out, std::size_t& markers_changed) {
  return encode_runs_body<kMarkers, Blocks>(w, t, bits, out, markers_changed);
}

// Number of words at the end of `src` (n host words) equal to `value`.
std::size_t count_equal_words_backward(const uint16_t* src, std::size_t n, uint16_t value) {
  std::size_t i = n;
#if QIM_CODEC_SSE2
  const __m128i pattern = _mm_set1_epi16(static_cast<short>(value));
  while (i >= 8 && _mm_movemask_epi8(_mm_cmpeq_epi16(load_block(src + i - 8), pattern)) == 0xFFFF) i -= 8;
#else
  const uint64_t pattern = kLanes * value;
  while (i >= 4 && load_u64(src + i - 4) == pattern) i -= 4;
#endif
  while (i > 0 && src[i - 1] == value) --i;
  return n - i;
}

// The words of [0, t) by the bit map of `classify` and the literal copies of Blocks.
template <class Blocks>
std::size_t encode_by_map(void (*classify)(const uint16_t*, PlaneBits&), const uint16_t* w, std::size_t t,
                          uint16_t* out, std::size_t& markers_changed) {
  PlaneBits bits;
  classify(w, bits);
  const bool markers = bits.marker_windows_before[kWindows] != 0;
  return markers ? encode_runs<true, Blocks>(w, t, bits, out, markers_changed)
                 : encode_runs<false, Blocks>(w, t, bits, out, markers_changed);
}

std::size_t encode_before_tail(Path path, const uint16_t* w, std::size_t t, uint16_t* out,
                               std::size_t& markers_changed) {
  switch (path) {
    case Path::Portable:
      break;
    case Path::Sse2:
#if QIM_CODEC_SSE2
      return encode_by_map<Sse2Blocks>(classify_plane_sse2, w, t, out, markers_changed);
#else
      break;
#endif
    case Path::Avx2:
#if QIM_CODEC_AVX2
      return encode_detail::encode_avx2(w, t, out, markers_changed);
#else
      break;
#endif
    case Path::Avx512:
#if QIM_CODEC_AVX512
      return encode_detail::encode_filter_avx512(w, t, out, markers_changed);
#else
      break;
#endif
  }
  return encode_by_map<PortableBlocks>(classify_plane_scalar, w, t, out, markers_changed);
}

}  // namespace

namespace encode_paths {

bool runs_on_host(Path path) {
  return host_can_run(path);
}

Path chosen_path() {
  return program_path();
}

EncodeResult encode_plane(Path path, std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code) {
  assert(runs_on_host(path));
  if (!runs_on_host(path)) path = Path::Portable;
  EncodeResult result;
  if (code.size() < kMaxPlaneCodeWords) {
    result.error = Error::CodeBufferTooSmall;
    return result;
  }
  const uint16_t* w = plane.data();
  uint16_t* out = code.data();
  // t: start of the run of equal run words that reaches the last word (kPlaneWords if there is none).
  // Runs before it end before it, since word t - 1 differs from word t.
  const uint16_t last = w[kPlaneWords - 1];
  std::size_t trailing = 0;
  if (is_run_word(last)) {
#if QIM_CODEC_AVX512
    trailing = path == Path::Avx512 ? encode_detail::count_equal_words_backward_avx512(w, kPlaneWords, last)
                                    : count_equal_words_backward(w, kPlaneWords, last);
#else
    trailing = count_equal_words_backward(w, kPlaneWords, last);
#endif
  }
  const std::size_t t = kPlaneWords - trailing;
  // The output stays at or behind the input up to t; the run at t adds at most one word, the end
  // marker another: kMaxPlaneCodeWords in all.
  std::size_t o = encode_before_tail(path, w, t, out, result.markers_changed);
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

}  // namespace encode_paths

EncodeResult encode_plane(std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code) {
  return encode_paths::encode_plane(encode_paths::chosen_path(), plane, code);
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

}  // namespace qim::codec