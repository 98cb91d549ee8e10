// QIM codec: the AVX-512 decoder of a record's bulk, chosen at run time on hosts with AVX-512 (F, BW, VL,
// VBMI2; qim_paths.h). The start and end of a plane, and what it leaves, go by the careful loop of
// qim_decode.cpp.
//
// Stores past the end of what a step really writes are allowed where later steps overwrite them (every
// plane word from the current position on is written again), never past the buffer.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_decode_internal.h"
#include "lib/codec/qim_vector.h"

#if QIM_CODEC_AVX512
namespace qim::codec::decode_detail {

using namespace vec;

namespace {

// The bulk of a record with AVX-512, a chunk of up to kWideChunkWindows windows of 64 words at a time.
//
// The map pass compares each window with the markers (copying it to the plane as it stands on the way,
// while the chunks have no markers) and lists where the chunk's run markers are, up to its end marker:
// the windows' word numbers compressed through the marker mask (VBMI2), as bytes: one compress takes all
// 64 words of a window, where a word compress takes 32 and costs as much. The step pass then goes down that
// list with no test of the input between markers and no branch at a window's end. A step stores the
// literals before its marker as one 16-word block and the run after it as two (the marker broadcast and
// compared with the ones-run marker is the run word); a step that does no more moves on by at most
// kWideRoom words, so the room of the plane is tested once for as many steps as it has room for. Longer
// literal stretches and runs are stored in 32-word blocks and clipped to the plane.
//
// The list holds only markers when no run count in the chunk looks like a marker (no two neighbouring
// marker words before the end marker): then every marker word is a marker, and the first end marker ends
// the record. A chunk with such a pair goes to the careful loop up to its end instead.
constexpr std::size_t kWideChunkWindows = 16;  // 1024 words a chunk
constexpr std::size_t kWideRoom = 16 + 32;  // a short step: up to 16 literal words, then up to 32 run words

}  // namespace

// Decodes from c on while the plane has room for whole blocks. Returns true when the record ended. Else
// the careful loop goes on, and hands back at `resume` when that is set (the end of a chunk that it must
// take word by word).
QIM_CODEC_TARGET_AVX512 bool decode_chunks_avx512(const uint8_t* src, std::size_t n, uint16_t* plane,
                                                  Cursor& c, std::size_t& resume) {
  alignas(64) uint16_t ats[kWideChunkWindows * 64 + 64];  // run markers, from the chunk's start
  const __m512i lanes =
      _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
                      41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
                      19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i bit0 = _mm512_set1_epi16(1);
  const __m512i zero_run = _mm512_set1_epi16(static_cast<short>(kZeroRun));
  const __m512i end_marker = _mm512_set1_epi16(static_cast<short>(kEndOfPlane));
  const __m256i ones_run = _mm256_set1_epi16(static_cast<short>(kOnesRun));
  std::size_t i = c.in, pos = c.pos;
  uint64_t dropped = 0;
  bool ended = false;
  bool copy = true;  // map passes copy while the chunks have no markers
  // The input must reach 32 words past the chunk: the literal blocks read up to there.
  while (pos + kWideRoom <= kPlaneWords && i + 64 + 32 <= n) {
    const std::size_t windows = std::min(kWideChunkWindows, (n - i - 32) / 64);
    const std::size_t chunk_end = i + 64 * windows;
    const uint8_t* const in_bytes = src + 2 * i;
    const bool copied = copy && pos + 64 * windows <= kPlaneWords;
    // ---- map ----
    uint16_t* at_end = ats;
    uint64_t pairs = 0, carry = 0;
    std::size_t limit = chunk_end;                  // the end marker, or the chunk's end
    __m512i window_start = _mm512_setzero_si512();  // the window's first word number, in each lane
    const __m512i next_window = _mm512_set1_epi16(64);
    for (std::size_t w = 0; w < windows; ++w) {
      const __m512i lo = _mm512_loadu_si512(in_bytes + 128 * w);
      const __m512i hi = _mm512_loadu_si512(in_bytes + 128 * w + 64);
      if (copied) {
        _mm512_storeu_si512(plane + pos + 64 * w, lo);
        _mm512_storeu_si512(plane + pos + 64 * w + 32, hi);
      }
      const __mmask32 runs_lo = _mm512_cmpeq_epi16_mask(_mm512_or_si512(lo, bit0), zero_run);
      const __mmask32 runs_hi = _mm512_cmpeq_epi16_mask(_mm512_or_si512(hi, bit0), zero_run);
      const __mmask64 ends =
          _mm512_kunpackd(_mm512_cmpeq_epi16_mask(hi, end_marker), _mm512_cmpeq_epi16_mask(lo, end_marker));
      __mmask64 runs = _mm512_kunpackd(runs_hi, runs_lo);
      if (_kortestz_mask64_u8(runs, ends)) {  // literals only
        carry = 0;
        window_start = _mm512_add_epi16(window_start, next_window);
        continue;
      }
      uint64_t run_bits = _cvtmask64_u64(runs);
      const uint64_t all = run_bits | _cvtmask64_u64(ends);
      uint64_t pair = all & ((all << 1) | carry);  // bit k: words k - 1 and k are both marker words
      carry = all >> 63;
      if (!_kortestz_mask64_u8(ends, ends)) [[unlikely]] {
        const unsigned at = static_cast<unsigned>(std::countr_zero(_cvtmask64_u64(ends)));
        run_bits = _bzhi_u64(run_bits, at);
        pair = _bzhi_u64(pair, at + 1);
        limit = i + 64 * w + at;
        runs = _cvtu64_mask64(run_bits);
      }
      pairs |= pair;
      // One compress of the window's 64 word numbers as bytes (a word compress takes 32 lanes and costs
      // as much), the first 32 widened to words from the window's start. A window with more than 32
      // run markers has two neighbouring ones, so the chunk goes to the careful loop and the list
      // goes unread.
      const __m512i packed = _mm512_maskz_compress_epi8(runs, lanes);
      _mm512_storeu_si512(
          at_end, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, packed, 0)),
                                   window_start));
      at_end += _mm_popcnt_u64(run_bits);
      if (limit != chunk_end) break;
      window_start = _mm512_add_epi16(window_start, next_window);
    }
    if (pairs != 0) [[unlikely]] {
      resume = chunk_end;  // a count may be a marker word: the careful loop reads this chunk
      break;
    }
    copy = at_end == ats;
    // ---- steps ----
    // The literals from `lit` on (input bytes) go to the plane from `dst` on.
    const uint8_t* lit = in_bytes;
    uint16_t* dst = plane + pos;
    uint16_t* const room_end = plane + (kPlaneWords - kWideRoom);
    bool handed_over = false;
    // A step that takes neither longer branch moves dst on by at most kWideRoom words: that many steps
    // need no test of the room. The longer branches end the stretch of steps, to test it again.
    const uint16_t* a = ats;
    for (const uint16_t* safe_end = a; a != at_end; a = safe_end) {
      if (dst > room_end) {
        handed_over = true;
        break;
      }
      safe_end = a + std::min<std::size_t>(static_cast<std::size_t>(at_end - a),
                                           static_cast<std::size_t>(room_end - dst) / kWideRoom + 1);
      for (; a != safe_end; ++a) {
        const uint8_t* const marker = in_bytes + 2 * std::size_t{*a};
        const std::size_t literal_bytes = static_cast<std::size_t>(marker - lit);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lit)));
        if (literal_bytes > 32) [[unlikely]] {
          if (dst + literal_bytes / 2 + 32 > plane + kPlaneWords) {
            handed_over = true;  // the careful loop clips it
            break;
          }
          // Whole blocks, the last one ending up to 31 words past the stretch (inside the room just
          // tested, and below chunk_end + 32 of the input).
          if (!(copied && lit == in_bytes)) {
            for (std::size_t j = 0; j < literal_bytes; j += 64) {
              _mm512_storeu_si512(reinterpret_cast<uint8_t*>(dst) + j, _mm512_loadu_si512(lit + j));
            }
          }
          safe_end = a + 1;
        }
        // 0xFFFF in every word for a ones run, 0x0000 for a zero run.
        const __m256i run =
            _mm256_cmpeq_epi16(_mm256_set1_epi16(static_cast<short>(load_le16(marker))), ones_run);
        const std::size_t count = load_le16(marker + 2);  // the count is below chunk_end + 1 <= n
        uint16_t* const run_out =
            reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) + literal_bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run_out), run);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run_out + 16), run);
        std::size_t fill = count;
        if (count > 32) [[unlikely]] {
          // Blocks to the end of the run, the last one ending on it.
          fill =
              std::min<std::size_t>(count, static_cast<std::size_t>(plane + kPlaneWords - run_out));  // >= 32
          const __m512i run64 = _mm512_set1_epi16(static_cast<short>((load_le16(marker) & 1) - 1));
          for (std::size_t j = 0; j + 32 < fill; j += 32) _mm512_storeu_si512(run_out + j, run64);
          _mm512_storeu_si512(run_out + fill - 32, run64);
          dropped += count - fill;
          safe_end = a + 1;
        }
        dst = run_out + fill;
        lit = marker + 4;
      }
    }
    std::size_t in = static_cast<std::size_t>(lit - in_bytes) / 2;
    std::size_t out = static_cast<std::size_t>(dst - plane);
    if (!handed_over && i + in < limit) {
      // The literals after the last marker, to the end marker or the chunk's end.
      const std::size_t literals = limit - (i + in);
      if (out + literals > kPlaneWords) {
        handed_over = true;  // the careful loop clips it
      } else {
        if (!(copied && in == 0)) std::memcpy(plane + out, in_bytes + 2 * in, 2 * literals);
        out += literals;
        in = limit - i;
      }
    }
    pos = out;
    i += in;
    if (handed_over) break;
    if (limit != chunk_end) {
      ended = true;
      break;
    }
  }
  c.given += (pos - c.pos) + dropped;
  c.in = i;
  c.pos = pos;
  return ended;
}

}  // namespace qim::codec::decode_detail
#endif
