// Sessions with QIMGRAB resident under other programs, headless, with the machine checking that every
// hardware interrupt hands back the registers and SS:SP it found (so a pop-up that pushes or pops wrongly
// stops the run).
//
// TSHELL stands in for the DOS prompt: its command tail is a list of commands separated by ";", each a
// program name and its arguments, which it starts one after the other through EXEC (INT 21h 4B00h) as a
// prompt would. Fixture programs:
//   WAITKEY method [black|pic]   the foreground: reads keys by `method` until "q" and records them:
//                                B00 / B10 INT 16h 00h / 10h, P01 polls INT 16h 01h first, D08 DOS 08h;
//                                "c" changes to directory SUB, "b" turns the screen black.
//                                "black": mode 12h, DAC 0-15 all 0. "pic": mode 12h and test_picture().
//   HOOKTSR nn                   hooks INT nnh (hex), chaining on, and stays resident
//   ALLOCALL                     takes all free memory but `spare_paras` and stays resident with it
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "grabber/qimgrab.h"
#include "lib/codec/qim_codec.h"
#include "pc/bios/data.h"
#include "tests/pc/dos/dos_kernel_fixture.h"
#include "tests/programs/program_run_fixture.h"

namespace qim::test {

using pc::FarPtr;
using pc::Regs;
using pc::dos_testing::ChainBlock;
using pc::dos_testing::walk_chain;

struct ToneHeard {
  int hz{0};
  int ticks{0};
  bool operator==(const ToneHeard&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const ToneHeard& t) {
  return os << t.hz << " Hz x " << t.ticks;
}

struct ShellExit {
  int code{0};
  pc::ExitType type{pc::ExitType::Normal};
};

class GrabberTest : public ProgramRunTest {
 protected:
  GrabberTest() {
    pc.m.set_interrupt_check(true);
    programs.add("TSHELL", 0x40, [this] {
      return std::make_unique<pc::dos_testing::TestProgram>([this](pc::Process& p) { shell(p); });
    });
    programs.add("WAITKEY", 0x40, [this] {
      return std::make_unique<pc::dos_testing::TestProgram>([this](pc::Process& p) { wait_keys(p); });
    });
    programs.add("HOOKTSR", 0x40, [this] {
      return std::make_unique<pc::dos_testing::TestProgram>([this](pc::Process& p) { hook_tsr(p); });
    });
    programs.add("ALLOCALL", 0x10, [this] {
      return std::make_unique<pc::dos_testing::TestProgram>([this](pc::Process& p) { alloc_all(p); });
    });
    // Every capture's screen and palette at the moment the grabber creates its file.
    watch(0x21);
    on_call = [this](const Call& c) {
      if (c.vector == 0x21 && c.in.ah() == 0x3C && c.name.rfind("QIM", 0) == 0 && c.name.size() > 7 &&
          std::isdigit(static_cast<unsigned char>(c.name[3]))) {
        screens_at_create[c.name] = screen();
        create_ns.push_back(c.at_ns);
      }
    };
  }

  // Runs TSHELL with `commands` and the key script `keys`.
  int session(std::string_view commands, std::string_view keys = "") { return run("TSHELL", keys, commands); }

  // ---- the grabber in RAM ------------------------------------------------------------------------------
  // The resident copy's PSP, found as a program would find it: by its block in the MCB chain. Read from
  // RAM alone, so that a look from inside a watched call changes nothing: a DOS call would pass through
  // the grabber's INT 21h handler and clear its DosConsole flag under a waiting character function.
  uint16_t grabber_psp() {
    const FarPtr lol = pc.dos.list_of_lists();
    const uint16_t first = pc.m.read16(lol.seg, static_cast<uint16_t>(lol.off - 2));
    for (const ChainBlock& b : walk_chain(pc.m, first)) {
      if (b.name == "QIMGRAB" && b.owner == b.mcb + 1) return b.owner;
    }
    return 0;
  }
  static uint16_t data_of(uint16_t psp) { return static_cast<uint16_t>(psp + pc::psp::kParas); }
  static uint16_t kernel_of(uint16_t psp) {
    return static_cast<uint16_t>(data_of(psp) + grabber::kKernelParas);
  }
  static FarPtr handler_of(uint16_t psp, uint8_t vector) {
    return {kernel_of(psp),
            static_cast<uint16_t>(grabber::record::kHandlers + 4 * grabber::vector_slot(vector))};
  }
  uint8_t record8(uint16_t psp, uint16_t off) { return pc.m.read8(kernel_of(psp), off); }
  FarPtr old_vector(uint16_t psp, uint8_t vector) {
    return pc.m.read_far(kernel_of(psp), static_cast<uint16_t>(grabber::record::kOldVectors +
                                                               4 * grabber::vector_slot(vector)));
  }
  std::vector<FarPtr> vector_table() {
    std::vector<FarPtr> v;
    for (int n = 0; n < 256; ++n) v.push_back(pc.m.vector(static_cast<uint8_t>(n)));
    return v;
  }

  // ---- what the user hears and what is on the disk ----------------------------------------------------
  std::vector<ToneHeard> tones_heard() const {
    std::vector<ToneHeard> out;
    const double tick_ns = static_cast<double>(pc::Pit::tick_time_ns(1));
    for (const pc::Tone& t : pc.pit.tones()) {
      if (t.divisor == 0) continue;
      out.push_back({static_cast<int>(std::lround(1190000.0 / t.divisor)),
                     static_cast<int>(std::ceil(static_cast<double>(t.length_ns) / tick_ns - 1e-6))});
    }
    return out;
  }
  // The capture files of a host directory, by name.
  std::vector<std::string> captures(const std::string& subdir = "") const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / subdir)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("QIM", 0) == 0 && n.size() > 7 && std::isdigit(static_cast<unsigned char>(n[3]))) {
        names.push_back(n);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // What a capture of `shown` must hold: the picture, with plane words equal to a marker mended.
  static codec::Picture as_captured(codec::Picture shown) {
    for (auto& plane : shown.planes) {
      for (uint16_t& w : plane) w = codec::mend_marker_word(w);
    }
    return shown;
  }
  // The capture `name` (host path below the drive) decodes to the screen shown when it was created.
  ::testing::AssertionResult holds_its_screen(const std::string& host_name, const std::string& dos_name) {
    const auto it = screens_at_create.find(dos_name);
    if (it == screens_at_create.end())
      return ::testing::AssertionFailure() << dos_name << " was never created";
    const Bytes bytes = file(host_name);
    codec::Picture got;
    const codec::FileDecodeResult r = codec::decode_file(bytes, got);
    if (!r.ok() || r.planes_complete != 4 || r.bytes_consumed != bytes.size()) {
      return ::testing::AssertionFailure()
             << host_name << " does not decode whole (" << bytes.size() << " bytes)";
    }
    if (!(got == as_captured(it->second))) {
      return ::testing::AssertionFailure() << host_name << " does not hold the screen of its moment";
    }
    return ::testing::AssertionSuccess();
  }

  // A handler of the test under INT n, below whatever hooks it later: `fn` sees each call first and
  // returns true when it has answered it itself (the caller gets its flags), false to pass it on.
  void interpose(uint8_t n, std::function<bool(Regs&)> fn) {
    const FarPtr old = pc.m.vector(n);
    pc.m.set_vector(n, pc.m.add_rom_callback("test interposer", [this, old, fn](Regs& r) {
      if (fn(r)) return pc::Return::Retf2;
      return pc.m.jump(old);
    }));
  }
  uint16_t current_psp() { return pc.m.read16(pc::dosdata::kSegment, pc::dosdata::kCurrentPsp); }
  // Waits n ticks with interrupts enabled, as a program polling the tick count does.
  void wait_ticks(int n) {
    pc.m.sti();
    for (int i = 0; i < n; ++i) {
      const uint8_t t = pc.m.read8(pc::bda::kSegment, pc::bda::kTickCount);
      while (pc.m.read8(pc::bda::kSegment, pc::bda::kTickCount) == t) {
      }
    }
  }

  // ---- TSHELL ------------------------------------------------------------------------------------------
  void shell(pc::Process& p) {
    std::string tail = p.command_tail();
    std::vector<std::string> commands;
    std::stringstream in(tail);
    for (std::string c; std::getline(in, c, ';');) {
      c.erase(0, c.find_first_not_of(' '));
      if (!c.empty()) commands.push_back(c);
    }
    for (size_t i = 0; i < commands.size(); ++i) {
      if (before_command) before_command(i);
      const size_t blank = commands[i].find(' ');
      const std::string name = commands[i].substr(0, blank);
      const std::string args = blank == std::string::npos ? "" : commands[i].substr(blank);
      shell_exits.push_back(exec_from(p, name, args));
    }
    if (before_command) before_command(commands.size());
  }

  ShellExit exec_from(pc::Process& p, const std::string& name, const std::string& args) {
    pc::Machine& m = p.machine();
    const uint16_t seg = p.data_segment();
    pc::dos_testing::put_asciiz(m, {seg, 0x0000}, name);
    m.write8(seg, 0x0090, static_cast<uint8_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i)
      m.write8(seg, static_cast<uint16_t>(0x91 + i), static_cast<uint8_t>(args[i]));
    m.write8(seg, static_cast<uint16_t>(0x91 + args.size()), '\r');
    m.fill(seg, 0x0110, 0, 16);
    m.write16(seg, 0x0080, 0);
    m.write_far(seg, 0x0082, {seg, 0x0090});
    m.write_far(seg, 0x0086, {seg, 0x0110});
    m.write_far(seg, 0x008A, {seg, 0x0110});
    Regs r{.ax = 0x4B00, .bx = 0x0080, .dx = 0x0000, .ds = seg, .es = seg};
    m.int86(0x21, r);
    if (r.carry()) return {-static_cast<int>(r.ax), pc::ExitType::Normal};
    Regs q{.ax = 0x4D00};
    m.int86(0x21, q);
    return {q.al(), static_cast<pc::ExitType>(q.ah())};
  }

  // ---- fixture programs --------------------------------------------------------------------------------
  void set_black(pc::Machine& m) {
    Regs mode{.ax = 0x0012};
    m.int86(0x10, mode);
    for (int i = 0; i < 16; ++i) {
      Regs c{.ax = 0x1010, .bx = static_cast<uint16_t>(i), .cx = 0, .dx = 0};
      m.int86(0x10, c);
    }
  }

  void set_picture(pc::Machine& m, const codec::Picture& picture) {
    Regs mode{.ax = 0x0012};
    m.int86(0x10, mode);
    for (int p = 0; p < 4; ++p) {
      std::array<uint8_t, codec::kPlaneBytes> bytes{};
      codec::plane_to_bytes(picture.planes[p], bytes);
      m.out8(0x3C4, 2);
      m.out8(0x3C5, static_cast<uint8_t>(1 << p));
      m.write_block(0xA000, 0, bytes);
    }
    m.out8(0x3C4, 2);
    m.out8(0x3C5, 0x0F);
    for (int i = 0; i < 16; ++i) {
      Regs c{.ax = 0x1010,
             .bx = static_cast<uint16_t>(i),
             .cx = static_cast<uint16_t>(picture.palette[3 * i + 1] << 8 | picture.palette[3 * i + 2]),
             .dx = static_cast<uint16_t>(picture.palette[3 * i] << 8)};
      m.int86(0x10, c);
    }
  }

  uint16_t read_key(pc::Machine& m, const std::string& method) {
    if (method == "D08") {
      Regs r{.ax = 0x0800};
      m.int86(0x21, r);
      uint16_t w = r.al();
      if (w == 0) {
        Regs s{.ax = 0x0800};
        m.int86(0x21, s);
        w = static_cast<uint16_t>(s.al() << 8);
      }
      return w;
    }
    if (method == "P01") {
      for (;;) {
        Regs t{.ax = 0x0100};
        m.int86(0x16, t);
        if (!t.zero()) break;
      }
    }
    Regs r{.ax = static_cast<uint16_t>(method == "B10" ? 0x1000 : 0x0000)};
    m.int86(0x16, r);
    return r.ax;
  }

  void wait_keys(pc::Process& p) {
    pc::Machine& m = p.machine();
    std::stringstream in(p.command_tail());
    std::string method, screen_kind;
    in >> method >> screen_kind;
    if (screen_kind == "black") set_black(m);
    if (screen_kind == "pic") set_picture(m, test_picture());
    if (on_foreground_start) on_foreground_start(p);
    for (;;) {
      const uint16_t w = read_key(m, method);
      foreground_keys.push_back(w);
      const char c = static_cast<char>(w & 0xFF);
      if (c == 'q') return;
      if (c == 'c') {
        pc::dos_testing::put_asciiz(m, {p.data_segment(), 0}, "SUB");
        Regs r{.ax = 0x3B00, .dx = 0, .ds = p.data_segment()};
        m.int86(0x21, r);
        EXPECT_FALSE(r.carry()) << "cd SUB";
      }
      if (c == 'b') set_black(m);
      if (on_key) on_key(p, w);
    }
  }

  void hook_tsr(pc::Process& p) {
    pc::Machine& m = p.machine();
    const uint8_t n = static_cast<uint8_t>(std::stoi(p.command_tail(), nullptr, 16));
    const FarPtr old = m.vector(n);
    const FarPtr at{p.data_segment(), 0x0100};
    p.add_callback(at, "HOOKTSR", [&m, old](Regs&) { return m.jump(old); });
    Regs set{.ax = static_cast<uint16_t>(0x2500 | n), .dx = at.off, .ds = at.seg};
    m.int86(0x21, set);
    Regs keep{.ax = 0x3100, .dx = 0x0050};
    m.int86(0x21, keep);
  }

  void alloc_all(pc::Process& p) {
    pc::Machine& m = p.machine();
    Regs probe{.ax = 0x4800, .bx = 0xFFFF};
    m.int86(0x21, probe);
    Regs take{.ax = 0x4800, .bx = static_cast<uint16_t>(probe.bx - spare_paras)};
    m.int86(0x21, take);
    EXPECT_FALSE(take.carry());
    Regs keep{.ax = 0x3100, .dx = 0x0020};
    m.int86(0x21, keep);
  }

  std::function<void(size_t)> before_command;
  std::function<void(pc::Process&)> on_foreground_start;
  std::function<void(pc::Process&, uint16_t)> on_key;
  std::vector<ShellExit> shell_exits;
  std::vector<uint16_t> foreground_keys;
  std::map<std::string, codec::Picture> screens_at_create;
  std::vector<uint64_t> create_ns;
  uint16_t spare_paras{0x100};
};

inline constexpr ToneHeard kSaved{440, 1};
inline constexpr ToneHeard kRemoved1{500, 1};
inline constexpr ToneHeard kRemoved2{600, 3};
inline constexpr ToneHeard kStays{200, 6};
inline constexpr ToneHeard kFailed1{330, 2};
inline constexpr ToneHeard kFailed2{165, 4};

}  // namespace qim::test
