// The console's hot paths in mode 12h, on a machine with only the VGA and its BIOS: the demo's sprite
// put (41 x 59 pixels at an x that is not a multiple of 8), a full row of text, a full-screen filled box,
// and single-byte binary reads as the PCX reader makes them (with DOS on a temporary drive).
//
// Besides host time each case reports emulated_us: the emulated time one operation costs through the
// machine's cost table, which is what decides whether the demo's two puts fit into one clock tick.
// The put case checks before timing that a capture put elsewhere reproduces the source exactly.
//
//   build/release/bench/qim_bench --benchmark_filter=Console
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pc/bios/video.h"
#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/programs.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"
#include "runtime/console.h"
#include "tests/support/temp_dir.h"

namespace qim::runtime {

using namespace qim::pc;
namespace {

constexpr uint16_t kPsp = 0x1000;
constexpr FarPtr kData{0x1010, 0};
constexpr FarPtr kCapture{0x2000, 0};

struct GraphicsMachine {
  GraphicsMachine() {
    console.screen(ScreenMode::Graphics);
    std::mt19937 random(1);
    for (int p = 0; p < Vga::kPlanes; ++p) {
      for (uint8_t& b : vga.writable_plane(p).first(38400)) b = static_cast<uint8_t>(random());
    }
  }
  Machine m;
  Vga vga{m};
  VideoBios video{m, vga};
  Console console{m, kPsp, kData};
};

void report_emulated(benchmark::State& state, const Machine& m, uint64_t start_ns) {
  state.counters["emulated_us"] =
      static_cast<double>(m.clock().now_ns() - start_ns) / 1000.0 / static_cast<double>(state.iterations());
}

bool same_pixels(const Vga& vga, int x1, int y1, int x2, int y2, int width, int height) {
  auto colour = [&](int x, int y) {
    int c = 0;
    for (int p = 0; p < Vga::kPlanes; ++p) c |= ((vga.plane(p)[y * 80 + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
    return c;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (colour(x1 + x, y1 + y) != colour(x2 + x, y2 + y)) return false;
    }
  }
  return true;
}

void BM_ConsolePutSpriteOddX(benchmark::State& state) {
  GraphicsMachine g;
  g.console.get_rect(72, 420, 112, 478, kCapture, Console::capture_bytes(41, 59));
  g.console.put_rect(513, 271, kCapture);
  if (!same_pixels(g.vga, 72, 420, 513, 271, 41, 59)) {
    state.SkipWithError("a put does not reproduce its capture");
    return;
  }
  const uint64_t start_ns = g.m.clock().now_ns();
  for (auto _ : state) g.console.put_rect(513, 271, kCapture);
  report_emulated(state, g.m, start_ns);
}
BENCHMARK(BM_ConsolePutSpriteOddX);

void BM_ConsolePrintRow(benchmark::State& state) {
  GraphicsMachine g;
  const std::string row(80, '\xCD');
  const uint64_t start_ns = g.m.clock().now_ns();
  for (auto _ : state) {
    g.console.locate(1, 1);
    g.console.print(row, false);
  }
  report_emulated(state, g.m, start_ns);
}
BENCHMARK(BM_ConsolePrintRow);

void BM_ConsoleBoxFullScreen(benchmark::State& state) {
  GraphicsMachine g;
  int colour = 0;
  const uint64_t start_ns = g.m.clock().now_ns();
  for (auto _ : state) g.console.box_filled(3, 0, 636, 479, ++colour & 15);
  report_emulated(state, g.m, start_ns);
}
BENCHMARK(BM_ConsoleBoxFullScreen);

// One 640x480 PCX file's worth of bytes, read one at a time through the runtime's file buffer.
void BM_ConsoleGetByte(benchmark::State& state) {
  constexpr size_t kFileBytes = 150'000;
  const test_support::TempDir scratch("qim-console-bench");
  const std::filesystem::path& dir = scratch.path();
  std::vector<char> bytes(kFileBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  std::ofstream(dir / "PICTURE.PCX", std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  {
    Machine m;
    Vga vga{m};
    VideoBios video{m, vga};
    DosDrive drive{dir};
    ProgramRegistry programs;
    programs.add("READER", Console::kDataBytes / 16 + 0x40, [&] {
      struct Reader : HostProgram {
        explicit Reader(benchmark::State& s) : state(s) {}
        void main(Process& process) override {
          Console console(process, 0);
          console.open_binary("PICTURE.PCX", 1);
          const uint64_t start_ns = process.machine().clock().now_ns();
          uint64_t sum = 0;
          for (auto _ : state) {
            console.seek(1, 1);
            while (true) {
              const uint8_t b = console.get_byte(1);
              if (console.eof(1)) break;
              sum += b;
            }
          }
          benchmark::DoNotOptimize(sum);
          report_emulated(state, process.machine(), start_ns);
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
        }
        benchmark::State& state;
      };
      return std::make_unique<Reader>(state);
    });
    Dos dos{m, drive, programs};
    dos.exec("READER");
  }
}
BENCHMARK(BM_ConsoleGetByte)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qim::runtime
