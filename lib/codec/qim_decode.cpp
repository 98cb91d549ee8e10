// QIM codec: decoding of plane records and files (the format is described in qim_codec.h).
//
// Decoding takes the record a chunk of up to 1024 words at a time, by one of three bulk decoders chosen
// once at run time (qim_paths.h: the program's path; tests, fuzzer and benchmark name each one):
//   AVX-512: a list of the chunk's run markers is made first (the word numbers of each 64-word window,
//     as bytes, compressed through its marker mask in one go and widened to words), then the decoder
//     goes down the list, one short step a marker with no branch between windows (qim_decode_avx512.cpp).
//   AVX2: the same list, each window's marker mask made by packs and movemask and listed eight entries
//     at a time by tzcnt and blsr (qim_decode_avx2.cpp).
//   SSE2: a map of the chunk's markers, a bit a word, is made first, then the decoder goes from marker to
//     marker by the map (decode_chunks).
// On the way, the map passes copy chunks to the plane as they stand (up to the first marker they are the
// plane's next words, and a chunk without markers needs no second pass). The steps store the literals
// before each marker and the run after it as whole blocks, clipped to the plane only for long
// stretches. The start and end of a plane, and machines without SSE2, go word stretch by word stretch
// with the same rules (the careful loop of decode_record); so does the portable path, 64 bits at a time.
//
// Stores past the end of what a step really writes are allowed where later steps overwrite them (every
// plane word from the current position on is written again), never past the buffer.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_decode_internal.h"
#include "lib/codec/qim_paths.h"
#include "lib/codec/qim_vector.h"

namespace qim::codec {
namespace {

using namespace vec;

using decode_detail::Cursor;
using decode_detail::fill_words;

// ---- Decoding ----

// Copies the literal words at the start of `src` (n words, little-endian bytes) into `dst`, at most `room`
// of them, and returns how many literal words there are (possibly more than room). Plane words past the
// returned count, below room, may be overwritten as well: the decoder writes every plane word from there
// on afterwards (runs, literals, the fill at the end marker, the fill after an error).
// kVector: 8 words at a time with SSE2 (only in builds that have it), else 4 in a 64-bit word.
template <bool kVector>
std::size_t copy_literals_le(const uint8_t* src, std::size_t n, uint16_t* dst, std::size_t room) {
  std::size_t i = 0;
  if constexpr (!kLittleEndianHost) {
    for (; i < n && !is_marker(load_le16(src + 2 * i)); ++i) {
      if (i < room) dst[i] = load_le16(src + 2 * i);
    }
    return i;
  }
  std::size_t stored = 0;
  if constexpr (kVector) {
#if QIM_CODEC_SSE2
    for (; i + 16 <= n && i + 16 <= room; i += 16) {
      const __m128i a = load_block(src + 2 * i);
      const __m128i b = load_block(src + 2 * i + 16);
      store_block(dst + i, a);
      store_block(dst + i + 8, b);
      const unsigned mask = marker_mask(a) | (marker_mask(b) << 16);
      if (mask != 0) return i + first_word(mask);
    }
    stored = i;
    for (; i + 8 <= n; i += 8) {
      const unsigned mask = marker_mask(load_block(src + 2 * i));
      if (mask != 0) {
        i += first_word(mask);
        break;
      }
    }
#endif
  } else {
    for (; i + 4 <= n && i + 4 <= room; i += 4) {
      const uint64_t v = load_u64(src + 2 * i);
      std::memcpy(dst + i, &v, sizeof v);
      if (any_marker(v)) break;
    }
    stored = i;
    while (i + 4 <= n && !any_marker(load_u64(src + 2 * i))) i += 4;
  }
  while (i < n && !is_marker(load_le16(src + 2 * i))) ++i;
  const std::size_t end = std::min(i, room);
  if (end > stored) std::memcpy(dst + stored, src + 2 * stored, 2 * (end - stored));
  return i;
}

// Record words as little-endian file bytes; kVector: by the bulk decoders and SSE2 (x86 builds only).
template <bool kVector>
struct LeBytes {
  static constexpr bool kBulk = kVector;
  const uint8_t* bytes = nullptr;
  uint16_t word(std::size_t i) const { return load_le16(bytes + 2 * i); }
  std::size_t copy_literals(std::size_t i, std::size_t n, uint16_t* dst, std::size_t room) const {
    return copy_literals_le<kVector>(bytes + 2 * i, n, dst, room);
  }
};
inline constexpr bool kVectorBuild = QIM_CODEC_SSE2;

// Record words in host order; only big-endian hosts need this, little-endian ones read them as LeBytes.
struct HostWords {
  [[maybe_unused]] static constexpr bool kBulk = false;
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

bool decode_chunks(const uint8_t* src, std::size_t n, uint16_t* plane, Cursor& c) {
  ChunkSteps s{.src = src, .plane = plane, .i = c.in, .pos = c.pos};
  uint64_t bits[kChunkWindows + 2];
  // The input must reach 16 words past the chunk: the literal blocks read up to there.
  while (!s.ended && !s.handed_over && s.i + 64 + 16 <= n && s.pos + kChunkRoom <= kPlaneWords) {
    const std::size_t windows = std::min(kChunkWindows, (n - s.i - 16) / 64);
    s.copied = s.pos + 64 * windows <= kPlaneWords;
    map_markers_sse2(src + 2 * s.i, windows, bits, s.copied ? plane + s.pos : nullptr);
    bits[windows] = bits[windows + 1] = ~uint64_t{0};
    uint64_t neighbours = 0;
    for (std::size_t k = 0; k < windows; ++k) {
      const uint64_t next = k + 1 < windows ? bits[k + 1] : 0;
      neighbours |= bits[k] & ((bits[k] >> 1) | (next << 63));
    }
    s.bits = bits;
    s.chunk_end = s.i + 64 * windows;
    if (neighbours == 0) [[likely]] {
      step_through_chunk<false, Sse2Blocks>(s);
    } else {
      step_through_chunk<true, Sse2Blocks>(s);
    }
  }
  c.given += (s.pos - c.pos) + s.dropped;
  c.in = s.i;
  c.pos = s.pos;
  return s.ended;
}
#endif

// Decodes the record at the start of `src` (n words) into `plane`, writing all kPlaneWords words of it,
// by the bulk decoder of `path` where Source has them.
template <class Source>
PlaneDecodeResult decode_record(const Source& src, std::size_t n, uint16_t* plane,
                                [[maybe_unused]] Path path) {
  PlaneDecodeResult result;
  Cursor c;
  bool ended = false;
  // The bulk decoders go as far as they can; the careful loop goes on up to `resume`, or to the end.
  for (;;) {
    std::size_t resume = SIZE_MAX;
#if QIM_CODEC_SSE2
    if constexpr (Source::kBulk) {
#if QIM_CODEC_AVX512
      if (path == Path::Avx512) {
        ended = decode_detail::decode_chunks_avx512(src.bytes, n, plane, c, resume);
      } else
#endif
#if QIM_CODEC_AVX2
          if (path == Path::Avx2) {
        ended = decode_detail::decode_chunks_avx2(src.bytes, n, plane, c, resume);
      } else
#endif
      {
        ended = decode_chunks(src.bytes, n, plane, c);
      }
    }
#endif
    if (ended) break;
    // The careful loop: the start and end of a plane, and whatever the bulk decoders leave.
    while (c.in < resume) {
      const std::size_t literals = src.copy_literals(c.in, n - c.in, plane + c.pos, kPlaneWords - c.pos);
      c.pos += std::min(literals, kPlaneWords - c.pos);
      c.given += literals;
      c.in += literals;
      if (c.in == n) {
        result.error = Error::TruncatedPlaneRecord;
        break;
      }
      const uint16_t marker = src.word(c.in);
      if (marker == kEndOfPlane) {
        ended = true;
        break;
      }
      if (c.in + 1 == n) {
        result.error = Error::RunMarkerWithoutCount;
        break;
      }
      const uint16_t count = src.word(c.in + 1);
      const std::size_t fill = std::min<std::size_t>(count, kPlaneWords - c.pos);
      fill_words(plane + c.pos, fill, marker == kZeroRun ? kZeroWord : kOnesWord);
      c.pos += fill;
      c.given += count;
      c.in += 2;
    }
    if (ended || !result.ok()) break;
  }
  result.words_consumed = ended ? c.in + 1 : n;
  result.words_given = c.given;
  fill_words(plane + c.pos, kPlaneWords - c.pos, kZeroWord);
  return result;
}

}  // namespace

std::string_view to_string(Error error) {
  switch (error) {
    case Error::None:
      return "none";
    case Error::TruncatedPalette:
      return "truncated-palette";
    case Error::TruncatedPlaneRecord:
      return "truncated-plane-record";
    case Error::RunMarkerWithoutCount:
      return "run-marker-without-count";
    case Error::CodeBufferTooSmall:
      return "code-buffer-too-small";
  }
  return "unknown";
}

std::string_view message(Error error) {
  switch (error) {
    case Error::None:
      return "no error";
    case Error::TruncatedPalette:
      return "Invalid QIM file: it ends inside the 48-byte palette";
    case Error::TruncatedPlaneRecord:
      return "Invalid QIM file: it ends inside a plane record";
    case Error::RunMarkerWithoutCount:
      return "Invalid QIM file: it ends with a run marker that has no count";
    case Error::CodeBufferTooSmall:
      return "QIM encoder: the code buffer holds fewer than 19202 words";
  }
  return "unknown QIM codec error";
}

namespace {

// A path this host does not run is not taken: the portable one is (a checked build stops first).
Path runnable(Path path) {
  assert(host_can_run(path));
  return host_can_run(path) ? path : Path::Portable;
}

// Decodes the record at the start of `bytes` (n words, little-endian) by `path`.
PlaneDecodeResult decode_le_record(Path path, const uint8_t* bytes, std::size_t n, uint16_t* plane) {
  if (kVectorBuild && path != Path::Portable)
    return decode_record(LeBytes<kVectorBuild>{bytes}, n, plane, path);
  return decode_record(LeBytes<false>{bytes}, n, plane, path);
}

// The records of `file` into four planes of host words; `palette` gets the 48 palette bytes (0 where
// the file has none) and every word of every plane is written.
FileDecodeResult decode_into(Path path, std::span<const uint8_t> file, uint8_t* palette,
                             const std::array<uint16_t*, kPlanes>& planes) {
  FileDecodeResult result;
  const std::size_t palette_bytes = std::min(file.size(), kPaletteBytes);
  if (palette_bytes > 0) std::memcpy(palette, file.data(), palette_bytes);
  std::memset(palette + palette_bytes, 0, kPaletteBytes - palette_bytes);
  std::size_t offset = palette_bytes;
  std::size_t plane = 0;
  if (palette_bytes < kPaletteBytes) {
    result.error = Error::TruncatedPalette;
  } else {
    for (; plane < kPlanes; ++plane) {
      const std::size_t words = (file.size() - offset) / 2;
      const PlaneDecodeResult record = decode_le_record(path, file.data() + offset, words, planes[plane]);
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
  for (; plane < kPlanes; ++plane) fill_words(planes[plane], kPlaneWords, kZeroWord);
  result.bytes_consumed = result.ok() ? offset : file.size();
  return result;
}

}  // namespace

namespace decode_paths {

bool runs_on_host(Path path) {
  return host_can_run(path);
}

Path chosen_path() {
  return program_path();
}

PlaneDecodeResult decode_plane_record(Path path, std::span<const uint16_t> words,
                                      std::span<uint16_t, kPlaneWords> plane) {
  path = runnable(path);
  if constexpr (kLittleEndianHost) {
    return decode_le_record(path, reinterpret_cast<const uint8_t*>(words.data()), words.size(), plane.data());
  } else {
    return decode_record(HostWords{words.data()}, words.size(), plane.data(), path);
  }
}

FileDecodeResult decode_file(Path path, std::span<const uint8_t> file, Picture& picture) {
  return decode_into(runnable(path), file, picture.palette.data(),
                     {picture.planes[0].data(), picture.planes[1].data(), picture.planes[2].data(),
                      picture.planes[3].data()});
}

FileDecodeResult decode_file_to_planes(Path path, std::span<const uint8_t> file,
                                       std::span<uint8_t, kPaletteBytes> palette,
                                       const std::array<std::span<uint8_t, kPlaneBytes>, kPlanes>& planes) {
  path = runnable(path);
  // On a little-endian host plane word j in memory is plane bytes 2j, 2j+1: the decoder writes the
  // bytes themselves. It stores only by memcpy, memset and vector stores, which may alias any bytes.
  bool direct = kLittleEndianHost;
  std::array<uint16_t*, kPlanes> words{};
  for (std::size_t p = 0; p < kPlanes; ++p) {
    direct = direct && reinterpret_cast<std::uintptr_t>(planes[p].data()) % alignof(uint16_t) == 0;
    words[p] = reinterpret_cast<uint16_t*>(planes[p].data());
  }
  if (direct) return decode_into(path, file, palette.data(), words);
  auto picture = std::make_unique<Picture>();
  const FileDecodeResult result = decode_file(path, file, *picture);
  std::memcpy(palette.data(), picture->palette.data(), kPaletteBytes);
  for (std::size_t p = 0; p < kPlanes; ++p) plane_to_bytes(picture->planes[p], planes[p]);
  return result;
}

}  // namespace decode_paths

// The decoder's one switch: the program's path, chosen once.
PlaneDecodeResult decode_plane_record(std::span<const uint16_t> words,
                                      std::span<uint16_t, kPlaneWords> plane) {
  return decode_paths::decode_plane_record(decode_paths::chosen_path(), words, plane);
}

FileDecodeResult decode_file(std::span<const uint8_t> file, Picture& picture) {
  return decode_paths::decode_file(decode_paths::chosen_path(), file, picture);
}

FileDecodeResult decode_file_to_planes(std::span<const uint8_t> file,
                                       std::span<uint8_t, kPaletteBytes> palette,
                                       const std::array<std::span<uint8_t, kPlaneBytes>, kPlanes>& planes) {
  return decode_paths::decode_file_to_planes(decode_paths::chosen_path(), file, palette, planes);
}

}  // namespace qim::codec