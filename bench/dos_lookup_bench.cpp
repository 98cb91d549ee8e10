// Host cost of name look-ups on drive C: where users meet them: one QIMGRAB capture (CTRL/ENTER over a
// program in mode 12h, the probe for the first free QIMn.qim, the file written) in an empty directory
// and in one that already holds QIM1.qim .. QIMn.qim, and the capture that finds all 32,767 names taken.
// Each iteration is a whole session on a fresh machine; the directory's own files stay, the capture's
// file is removed after it.
//
//   build/release/bench/qim_bench --benchmark_filter='Capture'
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "front/key_script.h"
#include "front/script_runner.h"
#include "grabber/qimgrab.h"
#include "pc/dos/calls.h"
#include "pc/pc.h"
#include "tests/support/temp_dir.h"

namespace qim {
namespace {

namespace fs = std::filesystem;

// The foreground: mode 12h, then keys read through INT 16h until "q".
class WaitQ final : public pc::HostProgram {
 public:
  void main(pc::Process& p) override {
    pc::Machine& m = p.machine();
    pc::Regs mode{.ax = 0x0012};
    m.int86(0x10, mode);
    for (;;) {
      pc::Regs r{.ax = 0x0000};
      m.int86(0x16, r);
      if ((r.ax & 0xFF) == 'q') return;
    }
  }
};

struct Capture {
  explicit Capture(int files) : existing(files) {
    grabber::register_qimgrab(programs);
    programs.add("WAITQ", 0x40, [] { return std::make_unique<WaitQ>(); });
    const std::string picture(56, 'q');
    for (int i = 1; i <= existing; ++i) {
      std::ofstream(dir.path() / ("QIM" + std::to_string(i) + ".qim"), std::ios::binary) << picture;
    }
    settle();
  }

  // A directory whose last change is older than the drive's trust in a listing needs (a few
  // milliseconds), as one of pictures that have been there a while is.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

  // One session: QIMGRAB resident, then CTRL/ENTER over WAITQ. Returns the captures the session made,
  // which are then removed.
  int run() {
    pc::Pc machine(dir.path(), programs);
    struct Host final : pc::MachineHost {
      Host(pc::Pc& p, std::vector<front::ScriptItem> items)
          : runner(
                p.m, std::move(items), [&p](const pc::KeyItem& k) { p.keyboard.type(k); },
                [](const std::string&) {}) {}
      bool on_idle(pc::Idle why) override {
        if (why != pc::Idle::KeyPoll) return false;
        if (runner.on_key_poll()) return true;
        if (runner.used_up()) throw pc::MachineStop(1, "the key script is used up");
        return false;
      }
      front::ScriptRunner runner;
    } host(machine, front::parse_key_script("{ctrl+enter}{wait:3}q").items);
    machine.m.set_host(&host);
    if (machine.dos.exec("QIMGRAB") != 0 || machine.dos.exec("WAITQ") != 0)
      throw std::runtime_error("the session did not end with code 0");
    machine.m.set_host(nullptr);
    // The capture, if any, is the first number after the directory's own files.
    return fs::remove(dir.path() / ("QIM" + std::to_string(existing + 1) + ".qim")) ? 1 : 0;
  }

  int existing;
  test_support::TempDir dir{"qim-lookup-bench"};
  pc::ProgramRegistry programs;
};

void BM_Capture(benchmark::State& state) {
  Capture c(static_cast<int>(state.range(0)));
  if (c.run() != 1) throw std::runtime_error("the capture did not write one file");
  for (auto _ : state) {
    state.PauseTiming();
    Capture::settle();
    state.ResumeTiming();
    if (c.run() != 1) throw std::runtime_error("the capture did not write one file");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Capture)->Arg(0)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(40);

// Every number from 1 to 32767 is probed and found taken: the capture writes nothing.
void BM_CaptureAllNamesTaken(benchmark::State& state) {
  Capture c(32767);
  if (c.run() != 0) throw std::runtime_error("a capture was written");
  for (auto _ : state) {
    if (c.run() != 0) throw std::runtime_error("a capture was written");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CaptureAllNamesTaken)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qim
