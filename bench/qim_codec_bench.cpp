// QIM codec speed on the synthetic pictures of qim_samples.h (flat areas, dithered, noise): decoding a
// file into planes and encoding planes, next to a plain memcpy of the 153600 plane bytes as the floor.
// Bytes processed are plane bytes (4 x 38400 a picture) throughout, so the rates compare directly; the
// goals are decoding within 4 and encoding within 6 memcpy times. The word-at-a-time reference
// transcriptions run too, to show what the fast paths buy. Before timing, each case checks that
// decoding gives back the picture it encoded.
//
//   build/release/bench/qim_bench --benchmark_filter='BM_Qim(PlaneMemcpy|Decode|Encode)'
//
// The numbers move a lot on a shared machine; --benchmark_repetitions=5 and the medians help.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "tests/support/qim_samples.h"

namespace qim::codec {
namespace {

constexpr uint64_t kSeed = 1;
constexpr int64_t kPictureBytes = static_cast<int64_t>(kPlanes * kPlaneBytes);

struct Sample {
  Picture picture;
  EncodedFile file;
};

const Sample& sample(TestPictureKind kind) {
  static std::map<TestPictureKind, std::unique_ptr<Sample>> samples;
  std::unique_ptr<Sample>& s = samples[kind];
  if (!s) {
    s = std::make_unique<Sample>();
    s->picture = make_test_picture(kind, kSeed);
    s->file = encode_file(s->picture);
  }
  return *s;
}

// The round trip, checked before the clock starts.
bool round_trips(const Sample& s, Picture& decoded) {
  return decode_file(s.file.bytes, decoded).ok() && decoded == s.picture;
}

void set_counters(benchmark::State& state, const Sample& s) {
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
  state.counters["file_bytes"] = static_cast<double>(s.file.bytes.size());
}

void BM_QimDecode(benchmark::State& state, TestPictureKind kind) {
  const Sample& s = sample(kind);
  auto decoded = std::make_unique<Picture>();
  if (!round_trips(s, *decoded)) {
    state.SkipWithError("decode(encode(picture)) differs from the picture");
    return;
  }
  for (auto _ : state) {
    const FileDecodeResult result = decode_file(s.file.bytes, *decoded);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  set_counters(state, s);
}

void BM_QimDecodeReference(benchmark::State& state, TestPictureKind kind) {
  const Sample& s = sample(kind);
  auto decoded = std::make_unique<Picture>();
  for (auto _ : state) {
    const FileDecodeResult result = reference::decode_file(s.file.bytes, *decoded);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  set_counters(state, s);
}

// The four planes into one code buffer each, as QIMSAVE does (no allocation in the loop).
template <auto Encode>
void encode_planes(benchmark::State& state, TestPictureKind kind) {
  const Sample& s = sample(kind);
  auto decoded = std::make_unique<Picture>();
  if (!round_trips(s, *decoded)) {
    state.SkipWithError("decode(encode(picture)) differs from the picture");
    return;
  }
  std::vector<uint16_t> code(kMaxPlaneCodeWords);
  for (auto _ : state) {
    std::size_t words = 0;
    for (const Plane& plane : s.picture.planes) words += Encode(plane, code).words;
    benchmark::DoNotOptimize(words);
    benchmark::ClobberMemory();
  }
  set_counters(state, s);
}

void BM_QimEncode(benchmark::State& state, TestPictureKind kind) {
  encode_planes<encode_plane>(state, kind);
}
void BM_QimEncodeReference(benchmark::State& state, TestPictureKind kind) {
  encode_planes<reference::encode_plane>(state, kind);
}

// Whole file with its byte vector, as the host tools call it.
void BM_QimEncodeFile(benchmark::State& state, TestPictureKind kind) {
  const Sample& s = sample(kind);
  for (auto _ : state) {
    EncodedFile file = encode_file(s.picture);
    benchmark::DoNotOptimize(file.bytes.data());
  }
  set_counters(state, s);
}

// The floor: moving the picture's plane bytes once.
void BM_QimPlaneMemcpy(benchmark::State& state) {
  std::vector<uint8_t> from(static_cast<std::size_t>(kPictureBytes), 0x5A), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}

BENCHMARK(BM_QimPlaneMemcpy);
BENCHMARK_CAPTURE(BM_QimDecode, flat, TestPictureKind::kFlat);
BENCHMARK_CAPTURE(BM_QimDecode, dithered, TestPictureKind::kDithered);
BENCHMARK_CAPTURE(BM_QimDecode, noise, TestPictureKind::kNoise);
BENCHMARK_CAPTURE(BM_QimEncode, flat, TestPictureKind::kFlat);
BENCHMARK_CAPTURE(BM_QimEncode, dithered, TestPictureKind::kDithered);
BENCHMARK_CAPTURE(BM_QimEncode, noise, TestPictureKind::kNoise);
BENCHMARK_CAPTURE(BM_QimEncodeFile, dithered, TestPictureKind::kDithered);
BENCHMARK_CAPTURE(BM_QimDecodeReference, dithered, TestPictureKind::kDithered);
BENCHMARK_CAPTURE(BM_QimDecodeReference, noise, TestPictureKind::kNoise);
BENCHMARK_CAPTURE(BM_QimEncodeReference, dithered, TestPictureKind::kDithered);
BENCHMARK_CAPTURE(BM_QimEncodeReference, noise, TestPictureKind::kNoise);

}  // namespace
}  // namespace qim::codec
