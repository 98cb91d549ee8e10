// Program tests of the suite: the whole virtual PC with the viewer and the converter registered, drive C:
// on a fresh temporary directory, and keys from a key script typed by the headless front end's script
// runner, with its timing rules.
//
// A run can be looked into while it goes on:
//  - {snap:LABEL} in the script runs the check registered under LABEL in `at_snap` at the moment the
//    front end would take a screenshot, on the live machine;
//  - watch(n) logs every call of INT n that the program makes, with its registers before and after,
//    the name a DOS function is given and the block a DAC write sends; `on_call` sees each entry as it is
//    logged, while the machine is still in the state of that call.
// A program that waits for a key when the script is used up is stopped, and the run's status is then
// front::kStatusScriptUsedUp: the machine keeps the state in which it waited.
//
// The fixture holds every test to its script:
//  - a check registered in `at_snap` that never ran fails the test (its snapshot was never reached);
//  - snapshots still in the script when the program has ended are not taken: the program is gone, and
//    a check of what it left would pass for a check of the program;
//  - a script whose keys were not all typed fails the run, unless the test calls allow_keys_left() and
//    says why.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "front/key_script.h"
#include "front/script_runner.h"
#include "front/session.h"
#include "front/suite.h"
#include "lib/codec/qim_codec.h"
#include "pc/bios/data.h"
#include "pc/pc.h"
#include "tests/pc/dos/dos_kernel_fixture.h"
#include "tests/runtime/screen_text.h"
#include "tests/support/palette_text.h"
#include "tests/support/script_host.h"

namespace qim::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline pc::ProgramRegistry suite_programs() {
  pc::ProgramRegistry programs;
  front::register_suite(programs);
  return programs;
}

// One call of a watched interrupt.
struct Call {
  uint8_t vector{0};
  pc::Regs in{};
  pc::Regs out{};
  std::string name;         // DOS functions 3Ch, 3Dh, 41h, 43h, 4Eh: the ASCIIZ name at DS:DX
  Bytes block;              // INT 10h 1012h: the CX x 3 bytes at ES:DX
  uint64_t at_ns{0};        // emulated time of the call
  bool key_waiting{false};  // INT 16h: a key was in the BIOS buffer when the call was made
};

// The default colours of DAC registers 0 to 15 after a palette reset.
inline constexpr std::array<uint8_t, 48> kDefaultColours = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42, 42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63,
};

// This machine's keyboard is an enhanced one (0040:0096 bit 4), so the programs test for a key with
// INT 16h 11h and take it with 10h.
inline constexpr uint8_t kKeyTest = 0x11;
inline constexpr uint8_t kKeyTake = 0x10;

// Keys of the enhanced keyboard that INT 16h 00h/01h never report (F11, F12, Ctrl or Alt with the grey
// keys, Alt with Enter, Backspace or Esc, the keypad's 5 without Num Lock) and grey keys with Ctrl,
// which 10h gives with an E0h character: each one is a key to a program that waits for any key, and
// none is a character.
inline const std::vector<std::string> kEnhancedKeys = {
    "{f11}",      "{f12}",       "{shift+f11}",   "{ctrl+f12}", "{ctrl+left}", "{ctrl+right}",
    "{ctrl+up}",  "{ctrl+down}", "{alt+up}",      "{ctrl+del}", "{ctrl+tab}",  "{alt+enter}",
    "{alt+bksp}", "{alt+esc}",   "{alt+kpenter}", "{kp5}",
};
// "{ctrl+left}" as a test name: "CtrlLeft".
inline std::string key_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  bool upper = true;
  for (const char c : info.param) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return name;
}

// A line of text expected on the mode-12h screen: the cells `text` covers, from column 1.
struct Line {
  int row{1};
  std::string text;
  int colour{15};
};

class ProgramRunTest : public ::testing::Test {
 protected:
  ProgramRunTest() = default;

  // Runs `program` with `arguments` as the shell would pass them and `keys` as the key script. Returns
  // the exit code, or front::kStatusScriptUsedUp when the program waited for a key beyond the script.
  int run(std::string_view program, std::string_view keys, std::string_view arguments = {}) {
    return play(program, keys, [&] { return pc.dos.exec(program, arguments); });
  }
  // Runs the DOS prompt as boot starts it (COMMAND, the first process) with `keys` typed at it; the
  // shell's exit code (0 after EXIT), or front::kStatusScriptUsedUp.
  int run_prompt(std::string_view keys) {
    return play("COMMAND", keys, [&] { return pc.dos.run_shell("COMMAND"); });
  }

  // Keys may be left in the script when the program ends; `reason` says why that is the point.
  void allow_keys_left(std::string reason) { keys_left_reason = std::move(reason); }

  void TearDown() override {
    for (const auto& [label, check] : at_snap) {
      if (!snaps_taken.contains(label)) {
        ADD_FAILURE() << "the check at {snap:" << label << "} never ran: the script did not reach it while "
                      << "the program ran";
      }
    }
  }

  // ---- observers -------------------------------------------------------------------------------------
  void watch(uint8_t n) {
    const pc::FarPtr old = pc.m.vector(n);
    pc.m.set_vector(n, pc.m.add_rom_callback("test watch", [this, n, old](pc::Regs& r) {
      Call call;
      call.vector = n;
      call.in = r;
      call.at_ns = pc.m.clock().now_ns();
      const uint8_t ah = r.ah();
      if (n == 0x21 && (ah == 0x3C || ah == 0x3D || ah == 0x41 || ah == 0x43 || ah == 0x4E)) {
        call.name = pc.m.read_asciiz(r.ds, r.dx);
      }
      if (n == 0x10 && r.ax == 0x1012) {
        call.block.resize(size_t{r.cx} * 3);
        pc.m.read_block(r.es, r.dx, call.block);
      }
      if (n == 0x16) {
        call.key_waiting = pc.m.read16(pc::bda::kSegment, pc::bda::kKeyboardHead) !=
                           pc.m.read16(pc::bda::kSegment, pc::bda::kKeyboardTail);
      }
      if (on_call) on_call(call);
      // Logged in the order the calls are made; a call made inside another comes after it.
      const size_t at = calls.size();
      calls.push_back(std::move(call));
      const pc::Return how = pc.m.jump(old);
      calls[at].out = r;
      return how;
    }));
  }

  std::vector<Call> calls_of(uint8_t vector, uint8_t ah) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.vector == vector && c.in.ah() == ah) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> opened_names() const {
    std::vector<std::string> names;
    for (const Call& c : calls_of(0x21, 0x3D)) names.push_back(c.name);
    return names;
  }
  // What the last INT 21h 36h told the program, as a listing prints it.
  std::string free_bytes() const {
    const std::vector<Call> asked = calls_of(0x21, 0x36);
    if (asked.empty()) return "(no free-space call)";
    const pc::Regs& r = asked.back().out;
    return std::to_string(uint64_t{r.ax} * r.bx * r.cx);
  }

  // ---- files on drive C: -----------------------------------------------------------------------------
  fs::path host_path(const std::string& name) const { return dir.path() / name; }
  void put_file(const std::string& host_name, const Bytes& bytes) const {
    fs::create_directories(host_path(host_name).parent_path());
    std::ofstream(host_path(host_name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes file(const std::string& host_name) const {
    std::ifstream in(host_path(host_name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every host entry below the drive's root, with its size, so a run can be shown to have written nothing.
  std::map<std::string, uintmax_t> drive_contents() const {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      out[fs::relative(e.path(), dir.path()).string()] = e.is_regular_file() ? e.file_size() : 0;
    }
    return out;
  }
  void make_read_only(const std::string& host_name) const {
    ASSERT_EQ(::chmod(host_path(host_name).c_str(), 0444), 0);
  }

  // ---- the machine -----------------------------------------------------------------------------------
  codec::Palette dac() const {
    codec::Palette p{};
    for (int i = 0; i < 16; ++i) {
      const pc::Rgb c = pc.vga.dac(i);
      p[3 * i] = c.r, p[3 * i + 1] = c.g, p[3 * i + 2] = c.b;
    }
    return p;
  }
  // The visible picture: DAC registers 0 to 15 and the first 38400 bytes of each plane.
  codec::Picture screen() const {
    codec::Picture s;
    s.palette = dac();
    for (int p = 0; p < 4; ++p)
      codec::plane_from_bytes(pc.vga.plane(p).first<codec::kPlaneBytes>(), s.planes[p]);
    return s;
  }
  uint8_t bios_video_mode() { return pc.m.read8(pc::bda::kSegment, pc::bda::kVideoMode); }
  std::string text_row(int row) {
    const uint8_t* cells = pc.m.ram() + pc::Vga::kTextBufferLinear + (row - 1) * 160;
    std::string s;
    for (int i = 0; i < 80; ++i) s.push_back(static_cast<char>(cells[2 * i]));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  uint8_t text_attribute(int row, int column) {
    return pc.m.ram()[pc::Vga::kTextBufferLinear + (row - 1) * 160 + (column - 1) * 2 + 1];
  }
  // What the host was shown in text mode, with the carriage returns of the line breaks dropped.
  std::string host_lines() const {
    std::string s = host_text;
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
  }

  // The whole mode-12h screen against `lines` written over `background`: the cells a line covers hold
  // its characters in its colour on colour 0 (a blank on a black cell), every other cell holds the
  // background's pixels. Names the first cell that differs.
  ::testing::AssertionResult screen_shows(const std::vector<Line>& lines,
                                          const codec::Picture& background) const {
    std::array<std::array<uint8_t, codec::kPlaneBytes>, 4> bytes{};
    for (int p = 0; p < 4; ++p) codec::plane_to_bytes(background.planes[p], bytes[p]);
    auto background_colour = [&](int x, int y) {
      const size_t at = static_cast<size_t>(y) * 80 + static_cast<size_t>(x >> 3);
      int c = 0;
      for (int p = 0; p < 4; ++p) c |= ((bytes[p][at] >> (7 - (x & 7))) & 1) << p;
      return c;
    };
    for (int row = 1; row <= 30; ++row) {
      const Line* line = nullptr;
      for (const Line& l : lines) {
        if (l.row == row) line = &l;
      }
      for (int column = 1; column <= 80; ++column) {
        if (line != nullptr && column <= static_cast<int>(line->text.size())) {
          const char want = line->text[static_cast<size_t>(column - 1)];
          const ScreenCell got = screen_cell(pc.vga, row, column);
          const int want_colour = want == ' ' ? 0 : line->colour;
          if (got.code != want || got.colour != want_colour) {
            return ::testing::AssertionFailure()
                   << "row " << row << " column " << column << " shows code " << int{uint8_t(got.code)}
                   << " in colour " << got.colour << ", expected code " << int{uint8_t(want)} << " in colour "
                   << want_colour << "; the row reads \"" << screen_row(pc.vga, row) << "\"";
          }
          continue;
        }
        for (int y = (row - 1) * 16; y < row * 16; ++y) {
          for (int x = (column - 1) * 8; x < column * 8; ++x) {
            if (pixel_colour(pc.vga, x, y) != background_colour(x, y)) {
              return ::testing::AssertionFailure()
                     << "row " << row << " column " << column << ": pixel " << x << "," << y << " is colour "
                     << pixel_colour(pc.vga, x, y) << ", the background's is " << background_colour(x, y)
                     << "; the row reads \"" << screen_row(pc.vga, row) << "\"";
            }
          }
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  pc::dos_testing::ScratchDir dir;
  pc::ProgramRegistry programs = suite_programs();
  pc::Pc pc{dir.path(), programs};

  std::map<std::string, std::function<void()>> at_snap;
  std::function<void(const Call&)> on_call;
  std::vector<Call> calls;
  std::vector<uint64_t> typed_ns;  // when each key of the script was typed
  std::string host_text;
  size_t keys_left{0};
  std::string keys_left_reason;       // set by allow_keys_left
  std::set<std::string> snaps_taken;  // labels of the checks that ran

 private:
  int play(std::string_view program, std::string_view keys, const std::function<int()>& start) {
    const front::KeyScript script = front::parse_key_script(keys);
    EXPECT_TRUE(script.ok()) << script.error;
    test_support::ScriptHost host(
        pc.m, script.items,
        [this](const pc::KeyItem& k) {
          typed_ns.push_back(pc.m.clock().now_ns());
          pc.keyboard.type(k);
        },
        at_snap, snaps_taken, host_text);
    pc.m.set_host(&host);
    int status = 0;
    try {
      status = start();
    } catch (const pc::MachineStop& stop) {
      status = stop.status();
    }
    keys_left = host.runner.keys_left();
    pc.m.set_host(nullptr);
    if (keys_left != 0 && keys_left_reason.empty()) {
      ADD_FAILURE() << program << " ended with " << keys_left << " key(s) of its script not typed: \"" << keys
                    << "\" (a test that means it calls allow_keys_left with the reason)";
    }
    return status;
  }
};

// Sixteen colours that differ from the default ones and from each other in every component.
inline codec::Palette test_palette(int seed = 0) {
  codec::Palette p{};
  for (int i = 0; i < 16; ++i) {
    p[3 * i] = static_cast<uint8_t>((i * 4 + 1 + seed) % 64);
    p[3 * i + 1] = static_cast<uint8_t>((62 - i * 4 + seed) % 64);
    p[3 * i + 2] = static_cast<uint8_t>(((i * 7) % 16) * 4 + 2);
  }
  return p;
}

// A picture with something in every cell of the screen, made of runs and literals alike.
inline codec::Picture test_picture(int seed = 0) {
  codec::Picture picture;
  picture.palette = test_palette(seed);
  for (int p = 0; p < 4; ++p) {
    for (size_t j = 0; j < codec::kPlaneWords; ++j) {
      const size_t row = j / 40;
      uint32_t h = static_cast<uint32_t>(j * 2654435761u) ^ static_cast<uint32_t>((p + 1) * 40503u + seed);
      h ^= h >> 15;
      // Bands of solid words between bands of noise: runs of both markers' kinds and plain literals.
      const uint16_t word =
          (row / 8) % 3 == 0 ? static_cast<uint16_t>(h) : ((row / 8 + p) % 3 == 1 ? 0xFFFF : 0);
      picture.planes[p][j] = codec::mend_marker_word(word);
    }
  }
  return picture;
}

inline Bytes qim_file(const codec::Picture& picture) {
  return codec::encode_file(picture).bytes;
}

using test_support::palette_text;

}  // namespace qim::test
