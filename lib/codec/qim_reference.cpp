// The reference codec: the format's rules written plainly, word by word, with nothing shared with the
// fast decoder and encoder. The tests hold the fast paths against it on every kind of input.
#include <cstring>

#include "base/little_endian.h"
#include "lib/codec/qim_codec.h"

namespace qim::codec {
namespace {

constexpr uint16_t kZeroWord = 0x0000;
constexpr uint16_t kOnesWord = 0xFFFF;

}  // namespace

namespace reference {

// Everything is zeroed first, so what a short file does not give stays zero. On an error the words
// already read stay in picture.
FileDecodeResult decode_file(std::span<const uint8_t> file, Picture& picture) {
  picture.palette.fill(0);
  for (Plane& plane : picture.planes) plane.fill(kZeroWord);
  FileDecodeResult result;
  for (std::size_t b = 0; b < kPaletteBytes && b < file.size(); ++b) picture.palette[b] = file[b];
  if (file.size() < kPaletteBytes) {
    result.error = Error::TruncatedPalette;
    result.bytes_consumed = file.size();
    return result;
  }
  std::size_t offset = kPaletteBytes;
  const auto next_word = [&](uint16_t& word) {
    if (offset + 2 > file.size()) return false;
    word = base::le16(file.data() + offset);
    offset += 2;
    return true;
  };
  for (std::size_t p = 0; p < kPlanes; ++p) {
    Plane& plane = picture.planes[p];
    std::size_t j = 0;
    uint64_t given = 0;
    // Words past the plane's end are dropped but still counted in given, and reading goes on to
    // the end marker so that the next record stays aligned.
    const auto put = [&](uint16_t word) {
      if (j < kPlaneWords) plane[j++] = word;
    };
    for (;;) {
      uint16_t w = 0;
      if (!next_word(w)) {
        result.error = Error::TruncatedPlaneRecord;
        break;
      }
      if (w == kEndOfPlane) break;
      if (w == kZeroRun || w == kOnesRun) {
        uint16_t n = 0;
        if (!next_word(n)) {
          result.error = Error::RunMarkerWithoutCount;
          break;
        }
        for (uint32_t k = 0; k < n; ++k) put(w == kZeroRun ? kZeroWord : kOnesWord);
        given += n;
      } else {
        put(w);
        ++given;
      }
    }
    // Set before the error check, so a record that overflowed and was then cut short reports both.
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
    result.error = Error::CodeBufferTooSmall;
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
    // A marker and its count take two words, so a run of 2 gains nothing and is written out; 3 is
    // the shortest run that saves a word.
    if (run >= 3) {
      append(marker);
      append(run);
    } else {
      for (uint16_t k = 0; k < run; ++k) append(run_word);
    }
    run = 0;
  };
  // word_at is not used here, since the loop reads word 0 again and would count its mending twice.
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
      // A ones word right after a zero run goes out as a literal and is left out of the next
      // count: 0, 0, 0 and then four 0xFFFF words give a zero run of 3, one literal and a ones run
      // of 3.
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
  // Trailing zeros are not written, because the decoder starts from a zeroed plane; an all-zero
  // plane is the end marker alone. Trailing ones must be written, and here even a run of 1 takes a
  // marker and count.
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
