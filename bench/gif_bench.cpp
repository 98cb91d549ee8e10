// The GIF recorder on a fade, from the frames' colour numbers against from their pixels alone: a picture
// of bands, noise and stripes fades down to black and up again through the same frame source as a run.
// Before timing, the two files are compared byte for byte, so a fast wrong recorder cannot post a number.
// The whole show with --record is BM_DemoShowWithRecord (demo_bench.cpp).
//
//   build/release/bench/qim_bench --benchmark_filter=GifFade
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>

#include "front/frame_source.h"
#include "front/native/gif_recorder.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"

namespace {

namespace fs = std::filesystem;
using qim::front::Frame;
using qim::front::FrameSource;
using qim::front::GifRecorder;
using qim::pc::Rgb;
using qim::pc::Vga;

constexpr int kLevels = 22;  // steps of the fade each way

// Records the fade into `path`; returns the frames recorded.
size_t record_fade(const fs::path& path, bool numbers) {
  qim::pc::Machine m;
  Vga vga(m);
  vga.set_mode(qim::pc::VideoMode::Graphics640x480);
  std::mt19937 rng(11);
  for (int p = 0; p < Vga::kPlanes; ++p) {
    std::span<uint8_t> plane = vga.writable_plane(p);
    for (size_t off = 0; off < plane.size(); ++off) {
      const size_t row = off / 80;
      plane[off] = row < 160   ? static_cast<uint8_t>(((off % 80) >> p & 1) * 0xFF)
                   : row < 200 ? static_cast<uint8_t>(rng())
                               : static_cast<uint8_t>((row / 16 >> p & 1) * 0xF0);
    }
  }
  for (int i = 0; i < 16; ++i) vga.set_attribute(i, static_cast<uint8_t>(i));
  FrameSource source(m, vga);
  GifRecorder rec;
  if (!rec.start(path).ok()) return 0;
  uint64_t at_ns = 0;
  size_t frames = 0;
  for (int step = 0; step <= 2 * kLevels; ++step) {
    const int level = 63 * std::abs(kLevels - step) / kLevels;
    for (int i = 0; i < 16; ++i) {
      vga.set_dac(i, Rgb{static_cast<uint8_t>((i * 4 + 3) * level / 63),
                         static_cast<uint8_t>((63 - i * 4) * level / 63),
                         static_cast<uint8_t>((i * 2 + 30) * level / 63)});
    }
    const Frame& f = source.frame();
    const bool ok =
        numbers ? rec.add(f, at_ns).ok() : rec.add(Frame{f.width, f.height, f.rgba, {}, {}}, at_ns).ok();
    if (!ok) return 0;
    at_ns += 1'000'000'000 / 60;
    ++frames;
  }
  return rec.finish(at_ns).ok() ? frames : 0;
}

std::string bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(benchmark::State& state, bool numbers) {
  const fs::path dir = fs::temp_directory_path();
  const fs::path a = dir / "qim_gif_bench_numbers.gif";
  const fs::path b = dir / "qim_gif_bench_pixels.gif";
  if (record_fade(a, true) == 0 || record_fade(b, false) == 0 || bytes(a) != bytes(b)) {
    state.SkipWithError("the recordings from colour numbers and from pixels differ");
    return;
  }
  size_t frames = 0;
  for (auto _ : state) frames += record_fade(numbers ? a : b, numbers);
  fs::remove(a);
  fs::remove(b);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_GifFadeFromNumbers(benchmark::State& state) {
  run(state, true);
}
void BM_GifFadeFromPixels(benchmark::State& state) {
  run(state, false);
}

BENCHMARK(BM_GifFadeFromNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifFadeFromPixels)->Unit(benchmark::kMillisecond);

}  // namespace
