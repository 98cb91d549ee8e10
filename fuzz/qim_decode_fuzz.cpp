// Fuzz target for the QIM decoder: any bytes are a file to decode. Checks that the fast decoder agrees
// with the word-at-a-time reference, that the decoded picture re-encodes and decodes to itself, and that
// the input read as raw plane words round-trips through the encoder with only marker words changed.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "lib/codec/qim_codec.h"

namespace {

using namespace qim::codec;

volatile uint64_t g_checksum = 0;

void require(bool condition) {
  if (!condition) std::abort();
}

bool same(const FileDecodeResult& a, const FileDecodeResult& b) {
  return a.error == b.error && a.planes_complete == b.planes_complete &&
         a.overflowed_planes == b.overflowed_planes && a.bytes_consumed == b.bytes_consumed;
}

uint64_t fold(const Picture& picture) {
  uint64_t sum = 0;
  for (uint8_t b : picture.palette) sum = sum * 31 + b;
  for (const Plane& plane : picture.planes) {
    for (uint16_t w : plane) sum = sum * 31 + w;
  }
  return sum;
}

// One fuzz run holds several pictures (153 KB each): keep them out of the stack.
struct Scratch {
  Picture decoded, oracle, again, raw;
  std::vector<uint16_t> code = std::vector<uint16_t>(kMaxPlaneCodeWords);
  std::vector<uint16_t> reference_code = std::vector<uint16_t>(kMaxPlaneCodeWords);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch* const s = new Scratch;
  const std::span<const uint8_t> input(data, size);

  // 1. Decode, fast and reference: same result, same picture.
  const FileDecodeResult result = decode_file(input, s->decoded);
  const FileDecodeResult expected = reference::decode_file(input, s->oracle);
  require(same(result, expected));
  require(s->decoded == s->oracle);
  require(result.planes_complete >= 0 && result.planes_complete <= 4);
  require(result.ok() == (result.planes_complete == 4));
  require(result.bytes_consumed <= size);

  // 2. Decoded planes hold no marker word (literals never are one, runs are 0x0000 or 0xFFFF), so the
  //    picture re-encodes without change and decodes to itself.
  const EncodedFile file = encode_file(s->decoded);
  require(file.markers_changed == 0);
  const FileDecodeResult again = decode_file(file.bytes, s->again);
  require(again.ok() && again.overflowed_planes == 0 && again.bytes_consumed == file.bytes.size());
  require(s->again == s->decoded);

  // 3. The input bytes as raw plane words, repeated to fill the planes: marker words included. Decoding
  //    gives each plane back with exactly the marker words flipped; for one of them (the slow reference
  //    costs time) the fast and reference encoders give the same words.
  std::size_t changed_total = 0;
  const std::size_t input_words = size / 2;
  for (std::size_t p = 0; p < kPlanes; ++p) {
    Plane& plane = s->raw.planes[p];
    for (std::size_t j = 0; j < kPlaneWords; ++j) {
      const std::size_t k = input_words == 0 ? 0 : 2 * ((p * kPlaneWords + j) % input_words);
      plane[j] = input_words == 0 ? 0 : static_cast<uint16_t>(data[k] | (data[k + 1] << 8));
    }
    const EncodeResult fast = encode_plane(plane, s->code);
    require(fast.ok() && fast.words <= kMaxPlaneCodeWords);
    if (p == size % kPlanes) {
      const EncodeResult slow = reference::encode_plane(plane, s->reference_code);
      require(slow.ok() && fast.words == slow.words && fast.markers_changed == slow.markers_changed);
      for (std::size_t i = 0; i < fast.words; ++i) require(s->code[i] == s->reference_code[i]);
    }
    const PlaneDecodeResult back =
        decode_plane_record(std::span(s->code).first(fast.words), s->again.planes[p]);
    require(back.ok() && back.words_consumed == fast.words && !back.overflowed());
    std::size_t changed = 0;
    for (std::size_t j = 0; j < kPlaneWords; ++j) {
      changed += is_marker(plane[j]);
      require(s->again.planes[p][j] == mend_marker_word(plane[j]));
    }
    require(changed == fast.markers_changed);
    changed_total += changed;
  }

  g_checksum =
      g_checksum + fold(s->decoded) + static_cast<uint64_t>(result.error) + changed_total + file.bytes.size();
  return 0;
}
