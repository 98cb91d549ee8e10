// QIM codec: the AVX2 decoder of a record's bulk, chosen at run time on hosts with AVX2 (qim_paths.h).
// The start and end of a plane, and what it leaves, go by the careful loop of qim_decode.cpp.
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

#if QIM_CODEC_AVX2
namespace qim::codec::decode_detail {

using namespace vec;

namespace {

// The bulk of a record with AVX2, a chunk of up to kListChunkWindows windows of 64 words at a time, the
// same way as with AVX-512 (qim_decode_avx512.cpp): a map pass that copies while the chunks have no
// markers and lists the chunk's run markers, then a step pass down that list.
//
// The map pass compares each 16-word block with the markers; a window with none (most of a noisy
// picture) costs no more. Else the run lanes become a 64-bit mask (packs, and a permute for the order of
// the 128-bit halves) and the mask a list of word numbers, eight of them stored by tzcnt and blsr whether
// there are that many or not (the list's end moves on by the mask's popcount), so that a window with up to
// eight markers takes no branch that depends on them. The steps store the literals before a marker as one
// 16-word block and the run after it as two; longer stretches go in 32-word steps of two blocks, and runs
// of kLongRunWords words and more by memset, which stores as wide as the host can.
constexpr std::size_t kListChunkWindows = 16;  // 1024 words a chunk
constexpr std::size_t kListRoom = 16 + 32;     // a short step: up to 16 literal words, then 32 run words
constexpr std::size_t kListedPerWindow = 8;    // list entries stored for every window with markers
constexpr std::size_t kLongRunWords = 512;     // from here on a library fill is cheaper than block stores

// The 32 lanes of two blocks of 16 words, 0xFFFF or 0, as a mask (bit k: word k).
QIM_CODEC_TARGET_AVX2 inline uint32_t lane_bits_avx2(__m256i a, __m256i b) {
  // packs works within 128-bit halves; the permute puts the four 8-word groups back in order.
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
}
QIM_CODEC_TARGET_AVX2 inline uint64_t lane_bits_avx2(const __m256i (&v)[4]) {
  return uint64_t{lane_bits_avx2(v[0], v[1])} | (uint64_t{lane_bits_avx2(v[2], v[3])} << 32);
}

}  // namespace

// Decodes from c on while the plane has room for whole blocks. Returns true when the record ended. Else
// the careful loop goes on, and hands back at `resume` when that is set (the end of a chunk that it must
// take word by word: a run count in it may look like a marker).
QIM_CODEC_TARGET_AVX2 bool decode_chunks_avx2(const uint8_t* src, std::size_t n, uint16_t* plane, Cursor& c,
                                              std::size_t& resume) {
  alignas(32) uint16_t ats[kListChunkWindows * 64 + kListedPerWindow];  // run markers, from the chunk's start
  const __m256i bit0 = _mm256_set1_epi16(1);
  const __m256i zero_run = _mm256_set1_epi16(static_cast<short>(kZeroRun));
  const __m256i end_marker = _mm256_set1_epi16(static_cast<short>(kEndOfPlane));
  const __m256i ones_run = _mm256_set1_epi16(static_cast<short>(kOnesRun));
  std::size_t i = c.in, pos = c.pos;
  uint64_t dropped = 0;
  bool ended = false;
  bool copy = true;  // map passes copy while the chunks have no markers
  // The input must reach 32 words past the chunk: the literal blocks read up to there.
  while (pos + kListRoom <= kPlaneWords && i + 64 + 32 <= n) {
    const std::size_t windows = std::min(kListChunkWindows, (n - i - 32) / 64);
    const std::size_t chunk_end = i + 64 * windows;
    const uint8_t* const in_bytes = src + 2 * i;
    const bool copied = copy && pos + 64 * windows <= kPlaneWords;
    // ---- map ----
    uint16_t* at_end = ats;
    uint64_t pairs = 0, carry = 0;
    std::size_t limit = chunk_end;  // the end marker, or the chunk's end
    for (std::size_t w = 0; w < windows; ++w) {
      __m256i v[4], runs[4], ends[4];
      for (int b = 0; b < 4; ++b) {
        v[b] = load_block_avx2(in_bytes + 128 * w + 32 * b);
        if (copied) store_block_avx2(plane + pos + 64 * w + 16 * b, v[b]);
        runs[b] = _mm256_cmpeq_epi16(_mm256_or_si256(v[b], bit0), zero_run);
        ends[b] = _mm256_cmpeq_epi16(v[b], end_marker);
      }
      const __m256i any_end =
          _mm256_or_si256(_mm256_or_si256(ends[0], ends[1]), _mm256_or_si256(ends[2], ends[3]));
      const __m256i any = _mm256_or_si256(
          any_end, _mm256_or_si256(_mm256_or_si256(runs[0], runs[1]), _mm256_or_si256(runs[2], runs[3])));
      if (_mm256_testz_si256(any, any)) {  // literals only
        carry = 0;
        continue;
      }
      uint64_t run_bits = lane_bits_avx2(runs);
      uint64_t end_bits = 0;
      if (!_mm256_testz_si256(any_end, any_end)) [[unlikely]]
        end_bits = lane_bits_avx2(ends);
      const uint64_t all = run_bits | end_bits;
      uint64_t pair = all & ((all << 1) | carry);  // bit k: words k - 1 and k are both marker words
      carry = all >> 63;
      if (end_bits != 0) [[unlikely]] {
        const unsigned at = static_cast<unsigned>(_tzcnt_u64(end_bits));
        run_bits = _bzhi_u64(run_bits, at);
        pair = _bzhi_u64(pair, at + 1);
        limit = i + 64 * w + at;
      }
      pairs |= pair;
      // The list: kListedPerWindow entries whatever the count (those past it are overwritten by the next
      // window's, or unread), the rest one by one. A window with more than 32 run markers has two
      // neighbouring ones: the chunk then goes to the careful loop and the list goes unread.
      const auto base = static_cast<uint16_t>(64 * w);
      const auto count = static_cast<std::size_t>(_mm_popcnt_u64(run_bits));
      uint64_t rest = run_bits;
      for (std::size_t k = 0; k < kListedPerWindow; ++k) {
        at_end[k] = static_cast<uint16_t>(base + _tzcnt_u64(rest));
        rest = _blsr_u64(rest);
      }
      for (std::size_t k = kListedPerWindow; rest != 0; ++k) {
        at_end[k] = static_cast<uint16_t>(base + _tzcnt_u64(rest));
        rest = _blsr_u64(rest);
      }
      at_end += count;
      if (limit != chunk_end) break;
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
    uint16_t* const plane_end = plane + kPlaneWords;
    uint16_t* const room_end = plane_end - kListRoom;
    bool handed_over = false;
    // A step that takes neither longer branch moves dst on by at most kListRoom words: that many steps
    // need no test of the room. The longer branches end the stretch of steps, to test it again.
    const uint16_t* a = ats;
    for (const uint16_t* safe_end = a; a != at_end; a = safe_end) {
      if (dst > room_end) {
        handed_over = true;
        break;
      }
      safe_end = a + std::min<std::size_t>(static_cast<std::size_t>(at_end - a),
                                           static_cast<std::size_t>(room_end - dst) / kListRoom + 1);
      for (; a != safe_end; ++a) {
        const uint8_t* const marker = in_bytes + 2 * std::size_t{*a};
        const std::size_t literal_bytes = static_cast<std::size_t>(marker - lit);
        store_block_avx2(dst, load_block_avx2(lit));
        if (literal_bytes > 32) [[unlikely]] {
          if (dst + literal_bytes / 2 + 32 > plane_end) {
            handed_over = true;  // the careful loop clips it
            break;
          }
          // Pairs of blocks, the last one ending up to 31 words past the stretch (inside the room just
          // tested, and below chunk_end + 32 of the input).
          if (!(copied && lit == in_bytes)) {
            auto* const out = reinterpret_cast<uint8_t*>(dst);
            for (std::size_t j = 32; j < literal_bytes; j += 64) {
              store_block_avx2(out + j, load_block_avx2(lit + j));
              store_block_avx2(out + j + 32, load_block_avx2(lit + j + 32));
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
        store_block_avx2(run_out, run);
        store_block_avx2(run_out + 16, run);
        std::size_t fill = count;
        if (count > 32) [[unlikely]] {
          fill = std::min<std::size_t>(count, static_cast<std::size_t>(plane_end - run_out));  // >= 32
          if (fill >= kLongRunWords) {
            fill_words(run_out, fill, load_le16(marker) == kZeroRun ? kZeroWord : kOnesWord);
          } else {
            // Pairs of blocks to the end of the run, the last pair ending on it.
            for (std::size_t j = 32; j + 32 < fill; j += 32) {
              store_block_avx2(run_out + j, run);
              store_block_avx2(run_out + j + 16, run);
            }
            store_block_avx2(run_out + fill - 32, run);
            store_block_avx2(run_out + fill - 16, run);
          }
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
