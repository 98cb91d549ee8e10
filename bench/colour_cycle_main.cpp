// qimpc with one more program, CYCLE, for measuring the window's host load while a program changes the
// DAC at every timer tick and nothing else (colour cycling): sixteen bands of colour whose palette turns
// by one register a tick, until a key is pressed.
#include <iostream>
#include <vector>

#include "front/options.h"
#include "front/session.h"
#include "front/suite.h"
#include "pc/dos/kernel.h"
#include "pc/hw/machine.h"

namespace {

using qim::pc::Regs;

class ColourCycle final : public qim::pc::HostProgram {
 public:
  void main(qim::pc::Process& p) override {
    qim::pc::Machine& m = p.machine();
    Regs r;
    r.ax = 0x0012;
    m.int86(0x10, r);
    for (int c = 0; c < 16; ++c) {
      m.out8(0x3C4, 2);
      m.out8(0x3C5, static_cast<uint8_t>(c));
      m.fill(0xA000, static_cast<uint16_t>(c * 30 * 80), 0xFF, 30 * 80);
    }
    m.out8(0x3C5, 0x0F);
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
      m.out8(0x3C8, 0);
      for (int i = 0; i < 16; ++i) {
        const int v = ((i + turn) % 16) * 4;
        m.out8(0x3C9, static_cast<uint8_t>(v));
        m.out8(0x3C9, static_cast<uint8_t>(63 - v));
        m.out8(0x3C9, static_cast<uint8_t>((v * 3) % 64));
      }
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
