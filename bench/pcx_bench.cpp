// PCX decoding against QIM decoding of the same pictures: the sample photographs (found through
// QIM_SOURCE_DIR) and three synthetic pictures whose PCX form is made here. Before timing, each benchmark
// checks its result against the other format's, so a fast wrong decoder cannot post a number. The PCX
// benchmark also times both decoders for a few runs side by side and reports qim_ratio: how many times
// longer the PCX decode takes than the QIM decode of the same picture.
//
//   QIM_SOURCE_DIR=<source tree> build/release/bench/qim_bench --benchmark_filter='Pcx|QimDecodeOfPcxPicture'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/pcx/pcx_decode.h"
#include "tests/support/qim_samples.h"

namespace {

namespace codec = qim::codec;
namespace pcx = qim::pcx;

struct Input {
  std::string name;
  std::string missing;  // why the input could not be made; empty when it is there
  std::vector<uint8_t> pcx_file;
  std::vector<uint8_t> qim_file;
  codec::Picture picture;  // what both files hold, markers mended as a QIM encoder writes them
};

constexpr std::array kSampleNames = {"ASTRO", "CHELSEA", "COFFEE", "ROCKET", "HUBBLE"};
constexpr std::array kSyntheticKinds = {codec::TestPictureKind::kFlat, codec::TestPictureKind::kDithered,
                                        codec::TestPictureKind::kNoise};
constexpr int kInputCount = kSampleNames.size() + kSyntheticKinds.size();
constexpr int kRatioRuns = 20;

std::filesystem::path source_dir() {
  if (const char* env = std::getenv("QIM_SOURCE_DIR")) return env;
#ifdef QIM_SOURCE_DIR
  return QIM_SOURCE_DIR;
#else
  return {};
#endif
}

// A PCX file as a common encoder writes one: runs never cross a plane line, and bytes from 0xC0 up are
// always written as runs, even single ones.
std::vector<uint8_t> encode_pcx(const codec::Picture& picture) {
  std::vector<uint8_t> file(pcx::kHeaderBytes, 0);
  file[0] = pcx::kManufacturer;
  file[1] = 5;
  file[2] = pcx::kRunLengthEncoding;
  file[3] = 1;
  file[8] = 639 & 0xFF, file[9] = 639 >> 8;
  file[10] = 479 & 0xFF, file[11] = 479 >> 8;
  for (std::size_t i = 0; i < pcx::kPaletteBytes; ++i)
    file[pcx::kPaletteOffset + i] = picture.palette[i] << 2;
  file[65] = pcx::kPlaneCount;
  file[66] = pcx::kLineBytes;
  std::array<std::array<uint8_t, codec::kPlaneBytes>, codec::kPlanes> bytes{};
  for (std::size_t p = 0; p < codec::kPlanes; ++p) codec::plane_to_bytes(picture.planes[p], bytes[p]);
  for (int row = 0; row < pcx::kRows; ++row) {
    for (int p = 0; p < pcx::kPlaneCount; ++p) {
      const uint8_t* line = bytes[p].data() + row * pcx::kLineBytes;
      for (int x = 0; x < pcx::kLineBytes;) {
        int run = 1;
        while (x + run < pcx::kLineBytes && run < 63 && line[x + run] == line[x]) ++run;
        if (run > 1 || line[x] >= pcx::kRunBase) file.push_back(static_cast<uint8_t>(pcx::kRunBase + run));
        file.push_back(line[x]);
        x += run;
      }
    }
  }
  return file;
}

codec::Picture from_pcx(const pcx::Picture& decoded) {
  codec::Picture picture;
  picture.palette = decoded.palette;
  for (int p = 0; p < pcx::kPlaneCount; ++p) {
    pcx::plane_words(decoded.plane(p), picture.planes[p]);
    for (uint16_t& word : picture.planes[p]) word = codec::mend_marker_word(word);
  }
  return picture;
}

Input make_input(int index) {
  Input input;
  if (index < static_cast<int>(kSampleNames.size())) {
    input.name = kSampleNames[index];
    const std::filesystem::path path = source_dir() / "samples" / (input.name + ".PCX");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      input.missing = "samples/" + input.name + ".PCX not found: set QIM_SOURCE_DIR to the source tree";
      return input;
    }
    input.pcx_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    input.picture = from_pcx(pcx::decode(input.pcx_file));
  } else {
    const codec::TestPictureKind kind = kSyntheticKinds[index - kSampleNames.size()];
    input.name = "synthetic-" + std::string(codec::to_string(kind));
    input.picture = codec::make_test_picture(kind, 1);
    input.pcx_file = encode_pcx(input.picture);
  }
  input.qim_file = codec::encode_file(input.picture).bytes;
  return input;
}

const Input& input(int index) {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> all;
    for (int i = 0; i < kInputCount; ++i) all.push_back(make_input(i));
    return all;
  }();
  return inputs[index];
}

void report(benchmark::State& state, const Input& in, std::size_t file_bytes) {
  state.SetLabel(in.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 640 * 480));  // pixels
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
}

template <typename Decode>
double seconds_per_run(Decode decode) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRatioRuns; ++i) {
    decode();
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRatioRuns;
}

void BM_PcxDecode(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  if (!in.missing.empty()) return state.SkipWithError(in.missing.c_str());
  pcx::Picture decoded;
  pcx::decode_into(in.pcx_file, decoded);
  if (from_pcx(decoded) != in.picture) return state.SkipWithError("PCX decode differs from the QIM picture");
  for (auto _ : state) {
    pcx::decode_into(in.pcx_file, decoded);
    benchmark::DoNotOptimize(decoded.video.data());
    benchmark::ClobberMemory();
  }
  report(state, in, in.pcx_file.size());

  codec::Picture qim_decoded;
  const double qim_seconds = seconds_per_run([&] { (void)codec::decode_file(in.qim_file, qim_decoded); });
  const double pcx_seconds = seconds_per_run([&] { pcx::decode_into(in.pcx_file, decoded); });
  state.counters["qim_ratio"] = pcx_seconds / qim_seconds;
}

void BM_QimDecodeOfPcxPicture(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  if (!in.missing.empty()) return state.SkipWithError(in.missing.c_str());
  codec::Picture decoded;
  if (!codec::decode_file(in.qim_file, decoded).ok() || decoded != in.picture) {
    return state.SkipWithError("QIM decode differs from the PCX picture");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::decode_file(in.qim_file, decoded));
    benchmark::ClobberMemory();
  }
  report(state, in, in.qim_file.size());
}

BENCHMARK(BM_PcxDecode)->DenseRange(0, kInputCount - 1);
BENCHMARK(BM_QimDecodeOfPcxPicture)->DenseRange(0, kInputCount - 1);

}  // namespace
