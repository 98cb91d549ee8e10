// The whole QIMDEMO show run headless beside its emulated duration: seven keys, each three seconds of
// emulated time after the one before, through the same session code as qimpc (front::run_session), on
// the demo's own pictures as the build converts them. emulated_per_host is how many times faster than
// real time the show runs; with_record adds the GIF recording of the whole show.
//
//   build/release/bench/qim_bench --benchmark_filter=DemoShow
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "front/key_script.h"
#include "front/options.h"
#include "front/script_runner.h"
#include "front/session.h"
#include "front/suite.h"
#include "pc/pc.h"

namespace qim {
namespace {

namespace fs = std::filesystem;

const std::string kKeys = "{wait:3}x{wait:3}x{wait:3}x{wait:3}x{wait:3}x{wait:3}x{wait:3}x";

fs::path pictures() {
  return fs::path(QIM_DEMO_PICTURES);
}

// The show's emulated length, from one run on a machine of the bench's own with the same key rules.
double emulated_seconds(const pc::ProgramRegistry& programs) {
  pc::Pc machine(pictures(), programs);
  struct Host final : pc::MachineHost {
    Host(pc::Pc& p, std::vector<front::ScriptItem> items)
        : runner(
              p.m, std::move(items), [&p](const pc::KeyItem& k) { p.keyboard.type(k); },
              [](const std::string&) {}) {}
    bool on_idle(pc::Idle why) override { return why == pc::Idle::KeyPoll && runner.on_key_poll(); }
    front::ScriptRunner runner;
  } host(machine, front::parse_key_script(kKeys).items);
  machine.m.set_host(&host);
  const int status = machine.dos.exec("QIMDEMO");
  machine.m.set_host(nullptr);
  if (status != 0) return 0;
  return static_cast<double>(machine.m.clock().now_ns()) / 1e9;
}

void run_show(benchmark::State& state, bool record) {
  if (!fs::exists(pictures() / "QIMDEMO1.qim")) {
    state.SkipWithError("the demo pictures are not built (cmake --build: target demo_pictures)");
    return;
  }
  pc::ProgramRegistry programs;
  front::register_suite(programs);
  const double emulated = emulated_seconds(programs);
  if (emulated <= 0) {
    state.SkipWithError("the show did not end with code 0");
    return;
  }
  const fs::path gif = fs::temp_directory_path() / "qim_demo_bench.gif";
  front::RunOptions o;
  o.headless = true;
  o.drive = pictures();
  o.keys = kKeys;
  o.program = "QIMDEMO";
  if (record) o.record = gif;
  double host_seconds = 0;
  for (auto _ : state) {
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    const int status = front::run_session(o, programs, out, err);
    host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError(
          ("the show ended with status " + std::to_string(status) + ": " + err.str()).c_str());
      break;
    }
  }
  if (record) fs::remove(gif);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["emulated_s"] = emulated;
  if (host_seconds > 0) state.counters["emulated_per_host"] = emulated * runs / host_seconds;
}

void BM_DemoShow(benchmark::State& state) {
  run_show(state, false);
}
void BM_DemoShowWithRecord(benchmark::State& state) {
  run_show(state, true);
}

BENCHMARK(BM_DemoShow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoShowWithRecord)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qim
