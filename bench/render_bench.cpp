// The VGA renderer against a plain copy of a frame of the same size (640x480 pixels of 4 bytes): the full
// render (four planes -> RGBA) and the colour-only render that fades use. Before
// timing, each render is checked against a pixel-by-pixel reference, so a fast wrong renderer cannot post
// a number. Compare the times of the three benchmarks of one run; the targets are a full render within
// 0.4 times the copy (bench/codec_report.py) and a colour-only render within the copy's time.
// BM_RenderPlanes takes the program's path (QIM_CPU_PATH lowers it), BM_PlanesToFramePath each by name.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pc/hw/machine.h"
#include "pc/hw/vga.h"
#include "pc/hw/vga_render.h"

namespace {

using qim::pc::Machine;
using qim::pc::Rgb;
using qim::pc::Vga;
using qim::pc::VideoMode;

constexpr size_t kPixels = 640 * 480;

struct Screen {
  Screen() {
    vga.set_mode(VideoMode::Graphics640x480);
    std::mt19937 rng(2024);
    for (int p = 0; p < Vga::kPlanes; ++p) {
      for (uint8_t& b : vga.writable_plane(p)) b = static_cast<uint8_t>(rng());
    }
    for (int i = 0; i < 16; ++i) vga.set_dac(i, Rgb{uint8_t(i * 4), uint8_t(63 - i * 4), uint8_t(i * 2)});
  }
  Machine m;
  Vga vga{m};
  std::vector<uint32_t> frame = std::vector<uint32_t>(kPixels);
};

uint32_t reference_pixel(const Vga& vga, size_t i) {
  const size_t byte = i / 8;
  const int bit = 7 - static_cast<int>(i % 8);
  int colour = 0;
  for (int p = 0; p < 4; ++p) colour |= ((vga.plane(p)[byte] >> bit) & 1) << p;
  const Rgb c = vga.dac(vga.attribute_palette(colour));
  return qim::pc::rgba_pixel(qim::pc::dac_to_8bit(c.r), qim::pc::dac_to_8bit(c.g), qim::pc::dac_to_8bit(c.b));
}

bool matches_reference(const Screen& s) {
  for (size_t i = 0; i < kPixels; ++i) {
    if (s.frame[i] != reference_pixel(s.vga, i)) return false;
  }
  return true;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * sizeof(uint32_t)));
}

void BM_RenderPlanes(benchmark::State& state) {
  auto s = std::make_unique<Screen>();
  s->vga.render(s->frame);
  if (!matches_reference(*s)) return state.SkipWithError("render differs from the reference");
  for (auto _ : state) {
    s->vga.render(s->frame);
    benchmark::DoNotOptimize(s->frame.data());
    benchmark::ClobberMemory();
  }
  report(state);
  static const char* const kNames[] = {"plain", "avx2", "avx512"};
  state.SetLabel(kNames[static_cast<int>(qim::pc::render::best_path())]);
}

void BM_RenderColoursOnly(benchmark::State& state) {
  auto s = std::make_unique<Screen>();
  s->vga.render(s->frame);
  s->vga.set_dac(3, Rgb{60, 1, 30});
  s->vga.render_colours(s->frame);
  if (!matches_reference(*s)) return state.SkipWithError("colour-only render differs from the reference");
  uint8_t level = 0;
  for (auto _ : state) {
    // A fade step: one colour changes, then the frame follows.
    s->vga.set_dac(5, Rgb{level, level, level});
    level = static_cast<uint8_t>((level + 1) & 63);
    s->vga.render_colours(s->frame);
    benchmark::DoNotOptimize(s->frame.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_MemcpyFrame(benchmark::State& state) {
  auto s = std::make_unique<Screen>();
  s->vga.render(s->frame);
  std::vector<uint32_t> copy(kPixels);
  for (auto _ : state) {
    std::memcpy(copy.data(), s->frame.data(), kPixels * sizeof(uint32_t));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

// The planes to a frame by each code path the host has (0 plain, 1 AVX2, 2 AVX-512), without the VGA
// around them; and colour numbers in blocks to a frame (the colour-only render of text frames).
void BM_PlanesToFramePath(benchmark::State& state) {
  const auto path = static_cast<qim::pc::render::Path>(state.range(0));
  if (!qim::pc::render::available(path)) return state.SkipWithError("this host lacks the path");
  auto s = std::make_unique<Screen>();
  qim::pc::render::Colours colours{};
  for (int i = 0; i < 16; ++i) {
    const Rgb c = s->vga.dac(i);
    colours[i] =
        qim::pc::rgba_pixel(qim::pc::dac_to_8bit(c.r), qim::pc::dac_to_8bit(c.g), qim::pc::dac_to_8bit(c.b));
  }
  const std::array<const uint8_t*, 4> planes = {s->vga.plane(0).data(), s->vga.plane(1).data(),
                                                s->vga.plane(2).data(), s->vga.plane(3).data()};
  qim::pc::render::planes_to_frame(path, planes, s->frame, colours);
  if (!matches_reference(*s)) return state.SkipWithError("render differs from the reference");
  // The same picture as colour numbers in blocks of 32.
  std::vector<uint8_t> rows(kPixels), numbers(kPixels);
  qim::pc::render::planes_to_numbers(planes, rows);
  for (size_t i = 0; i < kPixels; ++i) {
    numbers[i / qim::pc::render::kBlockPixels * qim::pc::render::kBlockPixels +
            qim::pc::render::block_slot(i % 32 / 8, i % 8)] = rows[i];
  }
  const bool colours_only = state.range(1) != 0;
  if (colours_only) {
    qim::pc::render::numbers_to_frame(path, numbers, s->frame, colours);
    if (!matches_reference(*s))
      return state.SkipWithError("render of the numbers differs from the reference");
  }
  for (auto _ : state) {
    if (colours_only) {
      qim::pc::render::numbers_to_frame(path, numbers, s->frame, colours);
    } else {
      qim::pc::render::planes_to_frame(path, planes, s->frame, colours);
    }
    benchmark::DoNotOptimize(s->frame.data());
    benchmark::ClobberMemory();
  }
  static const char* const kNames[] = {"plain", "avx2", "avx512"};
  state.SetLabel(std::string(kNames[state.range(0)]) + (colours_only ? ", colour numbers" : ", planes"));
  report(state);
}

BENCHMARK(BM_MemcpyFrame);
BENCHMARK(BM_RenderPlanes);
BENCHMARK(BM_RenderColoursOnly);
BENCHMARK(BM_PlanesToFramePath)->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
