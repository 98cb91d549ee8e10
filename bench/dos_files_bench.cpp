// Host cost of the file half of DOS and of the helper routines over it: a picture file read in the
// loader's 16384-byte FGET chunks, one plane's FARMOVE of 38400 bytes (byte by byte, as the routine
// must) beside the machine's own block copy, and the grabber's file-exists probe (find first of one
// name) in directories of growing size. Each case checks its result before the clock starts.
//
//   build/release/bench/qim_bench --benchmark_filter='Fget|Farmove|BlockCopy|FindFirst'
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/helpers.h"
#include "pc/dos/drive.h"
#include "pc/dos/files.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"
#include "tests/support/temp_dir.h"

namespace qim {
namespace {

namespace fs = std::filesystem;

// A machine with drive C: on a fresh directory and INT 21h going straight to the file half.
struct Bench {
  static constexpr uint16_t kPsp = 0x1000;
  Bench() : drive(scratch.path()), files(m, drive, pc::ConsoleDevice{}) {
    files.init_handles(kPsp, 0);
    m.set_vector(0x21, m.add_rom_callback("DOS", [this](pc::Regs& r) {
      if (!files.dispatch(r, kPsp, pc::FarPtr{kPsp, 0x80})) throw std::runtime_error("not a file function");
      return pc::Return::Retf2;
    }));
  }
  void host_file(const std::string& name, size_t bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out << std::string(bytes, 'q');
  }

  test_support::TempDir scratch{"qim-files-bench"};
  fs::path dir = scratch.path();
  pc::Machine m;
  pc::DosDrive drive;
  pc::DosFiles files;
  lib::Helpers helpers{m, {0x2000, 0x0000}, {0x2000, 0x0050}};
};

void BM_FgetChunks(benchmark::State& state) {
  constexpr size_t kFileBytes = 153'848;  // a noisy picture: 48 palette bytes and four long records
  Bench b;
  b.host_file("PICTURE.QIM", kFileBytes);
  auto read_all = [&] {
    int16_t handle = -1;
    b.helpers.FOPEN("PICTURE.QIM", handle);
    size_t total = 0;
    while (b.helpers.FEOF(handle) == 0) {
      total += static_cast<uint16_t>(b.helpers.FGET(handle, 0x3000, 0, 16384));
    }
    b.helpers.FCLOSE(handle);
    return total;
  };
  if (read_all() != kFileBytes) throw std::runtime_error("the chunks do not add up to the file");
  for (auto _ : state) benchmark::DoNotOptimize(read_all());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FgetChunks);

void BM_FarmovePlane(benchmark::State& state) {
  Bench b;
  for (uint32_t i = 0; i < 38400; ++i) b.m.ram()[0x30000 + i] = static_cast<uint8_t>(i * 13);
  b.helpers.FARMOVE(0x3000, 0, 0x4000, 0, 38400);
  if (std::memcmp(b.m.ram() + 0x30000, b.m.ram() + 0x40000, 38400) != 0) throw std::runtime_error("bad copy");
  for (auto _ : state) b.helpers.FARMOVE(0x3000, 0, 0x4000, 0, 38400);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 38400));
}
BENCHMARK(BM_FarmovePlane);

// The loader's move: one plane into video memory under a map mask, through the VGA.
void BM_FarmovePlaneToVga(benchmark::State& state) {
  Bench b;
  pc::Vga vga(b.m);
  b.helpers.MAPMASK(1);
  for (auto _ : state) b.helpers.FARMOVE(0x3000, 0, 0xA000, 0, 38400);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 38400));
}
BENCHMARK(BM_FarmovePlaneToVga);

// The reference: the machine's block accessors, which a move without byte semantics could use.
void BM_BlockCopyPlane(benchmark::State& state) {
  pc::Machine m;
  std::vector<uint8_t> plane(38400);
  for (auto _ : state) {
    m.read_block(0x3000, 0, plane);
    m.write_block(0x4000, 0, plane);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 38400));
}
BENCHMARK(BM_BlockCopyPlane);

void BM_FindFirstProbe(benchmark::State& state) {
  Bench b;
  const int files = static_cast<int>(state.range(0));
  for (int i = 1; i <= files; ++i) b.host_file("QIM" + std::to_string(i) + ".qim", 56);
  // The second argument: 0 probes the free name after the files, 1 one of them (QIMGRAB meets both).
  const bool taken = state.range(1) != 0;
  const std::string probe = "QIM" + std::to_string(taken ? files / 2 + 1 : files + 1) + ".qim";
  auto exists = [&](const std::string& name) {
    for (size_t i = 0; i <= name.size(); ++i) {
      b.m.write8(0x2000, static_cast<uint16_t>(0x100 + i),
                 i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    }
    pc::Regs r;
    r.ax = 0x4E00;
    r.cx = 0x27;
    r.ds = 0x2000;
    r.dx = 0x100;
    b.m.int86(0x21, r);
    return !r.carry();
  };
  if (!exists("QIM1.QIM") || exists(probe) != taken)
    throw std::runtime_error("the probe sees the wrong files");
  for (auto _ : state) benchmark::DoNotOptimize(exists(probe));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// A name costs the same beside 5 entries as beside 30,000.
BENCHMARK(BM_FindFirstProbe)->ArgsProduct({{5, 1000, 30000}, {0, 1}});

}  // namespace
}  // namespace qim
