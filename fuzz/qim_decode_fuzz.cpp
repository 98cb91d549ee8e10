// Fuzz target for the QIM decoder: any bytes are a file to decode. Checks that the fast decoder, by every
// path this host runs, agrees with the word-at-a-time reference (into Plane words and straight into
// video-memory bytes), that the decoded
// picture re-encodes and decodes to itself, that the input read as raw plane words round-trips through the
// encoder (every path) with only marker words changed, and that the record scanner, fed the records in small
// chunks, describes the reference's planes.
//
// Speed: libFuzzer builds compile this file without coverage (fuzz/coverage.ignorelist), so the
// checks' loops over 19200-word planes cost only their work; the codec keeps its coverage.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/little_endian.h"
#include "fuzz/fuzz_check.h"
#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_paths.h"
#include "lib/codec/qim_scan.h"

namespace {

using namespace qim::codec;
using qim::fuzz::require;

volatile uint64_t g_checksum = 0;

bool same(const FileDecodeResult& a, const FileDecodeResult& b) {
  return a.error == b.error && a.planes_complete == b.planes_complete &&
         a.overflowed_planes == b.overflowed_planes && a.bytes_consumed == b.bytes_consumed;
}

// The planes the scanner describes.
struct PlaneSink {
  Picture* picture = nullptr;
  std::size_t plane = 0;

  void literals(std::size_t at, std::span<const uint8_t> bytes) {
    require(bytes.size() % 2 == 0 && at + bytes.size() / 2 <= kPlaneWords);
    for (std::size_t k = 0; k < bytes.size() / 2; ++k) {
      picture->planes[plane][at + k] = qim::base::le16(bytes, 2 * k);
    }
  }
  void run(std::size_t at, std::size_t count, uint16_t word) {
    require(at + count <= kPlaneWords);
    std::fill_n(picture->planes[plane].data() + at, count, word);
  }
  void end_of_plane(std::size_t p, std::size_t at) {
    require(p == plane && at <= kPlaneWords);
    std::fill(picture->planes[plane].data() + at, picture->planes[plane].data() + kPlaneWords, uint16_t{0});
    ++plane;
  }
};

// One fuzz run holds several pictures (153 KB each): keep them out of the stack.
struct Scratch {
  Picture decoded, oracle, again, raw, scanned;
  std::vector<uint16_t> code = std::vector<uint16_t>(kMaxPlaneCodeWords);
  std::vector<uint8_t> video = std::vector<uint8_t>(kPlanes * kPlaneBytes);  // planes as video memory
  std::array<uint8_t, kPlaneBytes> plane_bytes{};
  std::vector<uint16_t> reference_code = std::vector<uint16_t>(kMaxPlaneCodeWords);
};

// The paths this host runs, in each direction, the one it takes by itself last.
template <class RunsOnHost>
std::vector<Path> paths_where(RunsOnHost runs_on_host) {
  std::vector<Path> paths;
  for (const Path path : kAllPaths) {
    if (runs_on_host(path)) paths.push_back(path);
  }
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch* const s = new Scratch;
  const std::span<const uint8_t> input(data, size);

  // 1. Decode, fast and reference: same result, same picture.
  static const std::vector<Path> decode_paths_here = paths_where(decode_paths::runs_on_host);
  static const std::vector<Path> encode_paths_here = paths_where(encode_paths::runs_on_host);
  const FileDecodeResult expected = reference::decode_file(input, s->oracle);
  FileDecodeResult result;
  for (const Path path : decode_paths_here) {
    result = decode_paths::decode_file(path, input, s->decoded);
    require(same(result, expected));
    require(s->decoded == s->oracle);
  }
  require(result.planes_complete >= 0 && result.planes_complete <= 4);
  require(result.ok() == (result.planes_complete == 4));
  require(result.bytes_consumed <= size);

  // 1b. Straight into planes as video memory holds them: the same result, the same bytes.
  uint8_t* const memory = s->video.data();
  const std::array<std::span<uint8_t, kPlaneBytes>, kPlanes> video = {
      std::span<uint8_t, kPlaneBytes>(memory, kPlaneBytes),
      std::span<uint8_t, kPlaneBytes>(memory + kPlaneBytes, kPlaneBytes),
      std::span<uint8_t, kPlaneBytes>(memory + 2 * kPlaneBytes, kPlaneBytes),
      std::span<uint8_t, kPlaneBytes>(memory + 3 * kPlaneBytes, kPlaneBytes)};
  for (const Path path : decode_paths_here) {
    std::array<uint8_t, kPaletteBytes> palette{};
    require(same(decode_paths::decode_file_to_planes(path, input, palette, video), expected));
    require(palette == s->oracle.palette);
    for (std::size_t q = 0; q < kPlanes; ++q) {
      plane_to_bytes(s->oracle.planes[q], s->plane_bytes);
      require(std::equal(s->plane_bytes.begin(), s->plane_bytes.end(), video[q].begin()));
    }
  }

  // 2. Decoded planes hold no marker word (literals never are one, runs are 0x0000 or 0xFFFF), so the
  //    picture re-encodes without change and decodes to itself.
  const EncodedFile file = encode_file(s->decoded);
  require(file.markers_changed == 0);
  const FileDecodeResult again = decode_file(file.bytes, s->again);
  require(again.ok() && again.overflowed_planes == 0 && again.bytes_consumed == file.bytes.size());
  require(s->again == s->decoded);

  // 3. The input bytes as raw plane words, repeated to fill a plane: marker words included. Decoding
  //    gives the plane back with exactly the marker words flipped, and the fast and reference encoders
  //    give the same words. One plane per run (which one, and so where in the repeated input it starts,
  //    follows the input's length): every full-plane pass costs about as much as all of step 1.
  const std::size_t input_words = size / 2;
  const std::size_t p = size % kPlanes;
  Plane& plane = s->raw.planes[p];
  uint16_t* const raw = plane.data();
  if (input_words == 0) {
    std::fill(raw, raw + kPlaneWords, uint16_t{0});
  } else {
    // Word (p x 19200 + j) of the repeated input, without a division per word.
    std::size_t k = (p * kPlaneWords) % input_words;
    for (std::size_t j = 0; j < kPlaneWords; ++j) {
      raw[j] = qim::base::le16(data + 2 * k);
      if (++k == input_words) k = 0;
    }
  }
  const EncodeResult slow = reference::encode_plane(plane, s->reference_code);
  require(slow.ok());
  EncodeResult fast;
  for (const Path path : encode_paths_here) {
    fast = encode_paths::encode_plane(path, plane, s->code);
    require(fast.ok() && fast.words <= kMaxPlaneCodeWords);
    require(fast.words == slow.words && fast.markers_changed == slow.markers_changed);
    require(std::equal(s->code.data(), s->code.data() + fast.words, s->reference_code.data()));
  }
  const PlaneDecodeResult back =
      decode_plane_record(std::span(s->code).first(fast.words), s->again.planes[p]);
  require(back.ok() && back.words_consumed == fast.words && !back.overflowed());
  std::size_t changed_total = 0;
  const uint16_t* const back_words = s->again.planes[p].data();
  for (std::size_t j = 0; j < kPlaneWords; ++j) {
    changed_total += is_marker(raw[j]);
    require(back_words[j] == mend_marker_word(raw[j]));
  }
  require(changed_total == fast.markers_changed);

  // 4. The records through the scanner, in chunks of 1 to 61 bytes (the size follows the input): the
  //    planes, the error at the end and the overflow bits are the reference's.
  if (size >= kPaletteBytes) {
    for (Plane& q : s->scanned.planes) q.fill(0);
    s->scanned.palette = s->oracle.palette;
    PlaneSink sink{&s->scanned};
    RecordScanner scanner;
    const std::size_t chunk = 1 + size % 61;
    for (std::size_t at = kPaletteBytes; at < size; at += chunk) {
      scanner.feed(input.subspan(at, std::min(chunk, size - at)), sink);
    }
    require(scanner.error_at_end() == expected.error);
    require(scanner.planes_complete() == expected.planes_complete);
    require(scanner.overflowed_planes() == expected.overflowed_planes);
    require(!expected.ok() || kPaletteBytes + scanner.bytes_taken() == expected.bytes_consumed);
    require(s->scanned == s->oracle);
  }

  // The compares above read every decoded word, so the decoders' stores stay; the rest goes here.
  g_checksum = g_checksum + static_cast<uint64_t>(result.error) + changed_total + file.bytes.size();
  return 0;
}
