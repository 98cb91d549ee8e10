// qimpc with one more program, CYCLE, for measuring the window's host load while a program changes the
// DAC at every timer tick and nothing else (colour cycling): sixteen bands of colour whose palette turns
// by one register a tick, until a key is pressed.
#include <array>
#include <iostream>
#include <vector>

#include "front/options.h"
#include "front/session.h"
#include "front/suite.h"
#include "pc/bios/video.h"
#include "pc/dos/kernel.h"
#include "pc/hw/machine.h"
#include "runtime/console.h"

namespace {

using qim::pc::Regs;

class ColourCycle final : public qim::pc::HostProgram {
 public:
  void main(qim::pc::Process& p) override {
    qim::pc::Machine& m = p.machine();
    qim::runtime::Console con(p, 0);
    con.screen(qim::runtime::ScreenMode::Graphics);
    for (int c = 0; c < 16; ++c) con.box_filled(0, c * 30, 639, c * 30 + 29, c);
    // The DAC's table after the console's block, set through the video BIOS at every tick.
    const qim::pc::FarPtr table{p.data_segment(), qim::runtime::Console::kDataBytes};
    std::array<uint8_t, 48> dac{};
    int turn = 0;
    for (;;) {
      Regs k;
      k.set_ah(0x01);
      m.int86(0x16, k);
      if (!k.zero()) break;
      const uint8_t tick = m.read8(0x40, 0x6C);
      while (m.read8(0x40, 0x6C) == tick) {
      }
      ++turn;
      for (int i = 0; i < 16; ++i) {
        const int v = ((i + turn) % 16) * 4;
        dac[3 * i] = static_cast<uint8_t>(v);
        dac[3 * i + 1] = static_cast<uint8_t>(63 - v);
        dac[3 * i + 2] = static_cast<uint8_t>((v * 3) % 64);
      }
      m.write_block(table.seg, table.off, dac);
      qim::pc::set_dac_block(m, 0, 16, table);
    }
    Regs end;
    end.ax = 0x4C00;
    m.int86(0x21, end);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const qim::front::ParseResult parsed = qim::front::parse_options(args, "CYCLE");
  if (!parsed.options) return parsed.status;
  qim::pc::ProgramRegistry programs;
  qim::front::register_suite(programs);
  programs.add("CYCLE", 0x100, [] { return std::make_unique<ColourCycle>(); });
  return qim::front::run_session(*parsed.options, programs, std::cout, std::cerr);
}
