// Host cost of the DOS kernel: one INT 21h call through the vector table, an allocate and free at the
// end of a chain of n blocks (the chain is walked on every call, as DOS does), and a whole EXEC of a
// program that returns at once (environment copy, PSP, handles, the end and the frees). Each case checks
// its result before the clock starts.
//
//   build/release/bench/qim_bench --benchmark_filter=Dos
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/programs.h"
#include "pc/hw/machine.h"
#include "tests/support/temp_dir.h"

namespace qim::pc {
namespace {

class Quick : public HostProgram {
 public:
  void main(Process&) override {}
};

struct Kernel {
  Kernel() : drive(scratch.path()), dos(m, drive, programs) {
    programs.add("QUICK", 0x100, [] { return std::make_unique<Quick>(); });
  }
  Regs call(Regs r) {
    m.int86(0x21, r);
    return r;
  }

  test_support::TempDir scratch{"qim-dos-bench"};
  Machine m;
  ProgramRegistry programs;
  DosDrive drive;
  Dos dos;
};

void BM_DosFunctionCall(benchmark::State& state) {
  Kernel k;
  if (k.call({.ax = 0x3000}).al() != 5) {
    state.SkipWithError("function 30h does not report version 5");
    return;
  }
  for (auto _ : state) {
    Regs r = k.call({.ax = 0x3000});
    benchmark::DoNotOptimize(r.ax);
  }
}
BENCHMARK(BM_DosFunctionCall);

void BM_DosAllocateFreeBehindBlocks(benchmark::State& state) {
  Kernel k;
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (k.call({.ax = 0x4800, .bx = 1}).carry()) {
      state.SkipWithError("the chain could not be built");
      return;
    }
  }
  for (auto _ : state) {
    const Regs a = k.call({.ax = 0x4800, .bx = 0x10});
    const Regs f = k.call({.ax = 0x4900, .es = a.ax});
    if (a.carry() || f.carry()) {
      state.SkipWithError("allocate or free failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DosAllocateFreeBehindBlocks)->Arg(0)->Arg(16)->Arg(256);

void BM_DosExecAndEnd(benchmark::State& state) {
  Kernel k;
  if (k.dos.exec("QUICK", "argument") != 0) {
    state.SkipWithError("QUICK did not run");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(k.dos.exec("QUICK", "argument"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DosExecAndEnd);

}  // namespace
}  // namespace qim::pc
