// QIM codec speed on the synthetic pictures of qim_samples.h (flat areas, dithered, noise): decoding a
// file into planes and encoding planes, next to a plain memcpy of the 153600 plane bytes as the floor.
// Bytes processed are plane bytes (4 x 38400 a picture) throughout, so the rates compare directly; the
// goals are decoding within 1.5 and encoding within 3 memcpy times (bench/codec_report.py). BM_QimDecode
// and BM_QimEncode take the program's path (label: its name; QIM_CPU_PATH=scalar|avx2|avx512 lowers it),
// BM_QimDecodePath and BM_QimEncodePath each path this host runs by name (portable, sse2, avx2, avx512).
// The word-at-a-time reference transcriptions run too, to show what the fast paths buy. Before timing,
// each case checks that decoding gives back the picture it encoded.
//
//   build/release/bench/qim_bench --benchmark_filter='BM_Qim(PlaneMemcpy|Decode|Encode)'
//   QIM_CPU_PATH=avx2 build/release/bench/qim_bench --benchmark_filter='BM_Qim(PlaneMemcpy|Decode|Encode)/'
//
// BM_QimPlaneCopyBlocksAvx2 and BM_QimPlaneFillBlocksAvx2 show what stores of 32-byte blocks reach here
// beside memcpy: the floor of the AVX2 decoder for noise (a copy) and flat pictures (a fill).
//
// The numbers move a lot on a shared machine; --benchmark_repetitions=5 and the medians help.
#include <benchmark/benchmark.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/codec/qim_paths.h"
#include "pc/hw/host_cpu.h"
#include "tests/support/qim_samples.h"

namespace qim::codec {
namespace {

constexpr uint64_t kSeed = 1;

// The run's context in every report: the program's path and what the processor has.
std::string cpu_features_text() {
  const pc::host_cpu::Features& f = pc::host_cpu::features();
  const std::pair<const char*, bool> named[] = {{"sse2", f.sse2},
                                                {"popcnt", f.popcnt},
                                                {"avx2", f.avx2},
                                                {"bmi1", f.bmi1},
                                                {"bmi2", f.bmi2},
                                                {"avx512f", f.avx512f},
                                                {"avx512bw", f.avx512bw},
                                                {"avx512vl", f.avx512vl},
                                                {"avx512vbmi", f.avx512vbmi},
                                                {"avx512vbmi2", f.avx512vbmi2},
                                                {"gfni", f.gfni}};
  std::string text;
  for (const auto& [name, has] : named) {
    if (!has) continue;
    if (!text.empty()) text += ' ';
    text += name;
  }
  return text.empty() ? "none" : text;
}

const bool kContextAdded = [] {
  benchmark::AddCustomContext("qim_cpu_path", std::string(pc::host_cpu::to_string(pc::host_cpu::path())));
  benchmark::AddCustomContext(
      "qim_cpu_widest",
      std::string(pc::host_cpu::to_string(pc::host_cpu::widest_path(pc::host_cpu::features()))));
  benchmark::AddCustomContext("qim_cpu_features", cpu_features_text());
  return true;
}();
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
  state.SetLabel(std::string(to_string(decode_paths::chosen_path())));
}

// Each path by name: range(0) is the Path, range(1) the picture kind.
void BM_QimDecodePath(benchmark::State& state) {
  const auto path = static_cast<Path>(state.range(0));
  const Sample& s = sample(static_cast<TestPictureKind>(state.range(1)));
  if (!decode_paths::runs_on_host(path)) return state.SkipWithError("this host lacks the path");
  auto decoded = std::make_unique<Picture>();
  if (!decode_paths::decode_file(path, s.file.bytes, *decoded).ok() || *decoded != s.picture) {
    return state.SkipWithError("decode(encode(picture)) differs from the picture");
  }
  for (auto _ : state) {
    const FileDecodeResult result = decode_paths::decode_file(path, s.file.bytes, *decoded);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  set_counters(state, s);
  state.SetLabel(std::string(to_string(path)) + ", " +
                 std::string(to_string(static_cast<TestPictureKind>(state.range(1)))));
}

void BM_QimEncodePath(benchmark::State& state) {
  const auto path = static_cast<Path>(state.range(0));
  const Sample& s = sample(static_cast<TestPictureKind>(state.range(1)));
  if (!encode_paths::runs_on_host(path)) return state.SkipWithError("this host lacks the path");
  std::vector<uint16_t> code(kMaxPlaneCodeWords), want(kMaxPlaneCodeWords);
  for (const Plane& plane : s.picture.planes) {
    const EncodeResult a = encode_paths::encode_plane(path, plane, code);
    const EncodeResult b = reference::encode_plane(plane, want);
    if (a.words != b.words ||
        !std::equal(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(a.words), want.begin())) {
      return state.SkipWithError("the path's code differs from the reference's");
    }
  }
  for (auto _ : state) {
    std::size_t words = 0;
    for (const Plane& plane : s.picture.planes) words += encode_paths::encode_plane(path, plane, code).words;
    benchmark::DoNotOptimize(words);
    benchmark::ClobberMemory();
  }
  set_counters(state, s);
  state.SetLabel(std::string(to_string(path)) + ", " +
                 std::string(to_string(static_cast<TestPictureKind>(state.range(1)))));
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
  state.SetLabel(std::string(to_string(encode_paths::chosen_path())));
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

#if defined(__x86_64__) && defined(__GNUC__)
// What any decoder that stores AVX2 blocks can reach on this host, beside the library's memcpy (which
// may move the bytes by other means): a copy and a fill of the picture's plane bytes in 32-byte blocks,
// the stores aligned, the copy's loads 16 bytes off as a decoder's are (the palette's 48 bytes).
__attribute__((target("avx2"))) void copy_blocks_avx2(const uint8_t* from, uint8_t* to, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 32) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to + i),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
  }
}
__attribute__((target("avx2"))) void fill_blocks_avx2(uint8_t* to, std::size_t bytes) {
  const __m256i ones = _mm256_set1_epi8(-1);
  for (std::size_t i = 0; i < bytes; i += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(to + i), ones);
}

struct alignas(32) PlaneBytes {
  std::array<uint8_t, kPlanes * kPlaneBytes + 32> bytes{};
};

void BM_QimPlaneCopyBlocksAvx2(benchmark::State& state) {
  if (!pc::host_cpu::features().avx2) return state.SkipWithError("this host lacks AVX2");
  auto from = std::make_unique<PlaneBytes>(), to = std::make_unique<PlaneBytes>();
  from->bytes.fill(0x5A);
  for (auto _ : state) {
    copy_blocks_avx2(from->bytes.data() + 16, to->bytes.data(), kPlanes * kPlaneBytes);
    benchmark::DoNotOptimize(to->bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}

void BM_QimPlaneFillBlocksAvx2(benchmark::State& state) {
  if (!pc::host_cpu::features().avx2) return state.SkipWithError("this host lacks AVX2");
  auto to = std::make_unique<PlaneBytes>();
  for (auto _ : state) {
    fill_blocks_avx2(to->bytes.data(), kPlanes * kPlaneBytes);
    benchmark::DoNotOptimize(to->bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}

BENCHMARK(BM_QimPlaneCopyBlocksAvx2);
BENCHMARK(BM_QimPlaneFillBlocksAvx2);
#endif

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
// Path (0 portable, 1 sse2, 2 avx2, 3 avx512) by kind (0 flat, 1 dithered, 2 noise).
BENCHMARK(BM_QimDecodePath)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}});
BENCHMARK(BM_QimEncodePath)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}});

}  // namespace
}  // namespace qim::codec
