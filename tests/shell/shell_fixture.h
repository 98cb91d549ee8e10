// A DOS prompt session on the whole virtual PC: COMMAND started at boot on drive C: in a fresh temporary
// directory, keys from a key script played by the front end's script runner, the host's text and the
// text cells of the screen to look at, and fixture programs to run at the prompt.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "front/key_script.h"
#include "front/script_runner.h"
#include "front/session.h"
#include "pc/dos/drive.h"
#include "pc/pc.h"
#include "shell/command.h"
#include "tests/pc/dos/dos_kernel_fixture.h"
#include "tests/support/file_time.h"
#include "tests/support/script_host.h"

namespace qim::test {

namespace fs = std::filesystem;

// The head of MEM's reply: an empty line and the column titles.
inline const std::string kMemHeader =
    "\nSegment         Bytes  Owner     Type\n"
    "-------  ------------  --------  -----------\n";

// The replies to each MEM in a transcript, in order: the text after "C:\>MEM" up to the next prompt.
inline std::vector<std::string> mem_replies(const std::string& transcript) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = transcript.find("C:\\>MEM\n", at)) != std::string::npos) {
    at += 8;
    out.push_back(transcript.substr(at, transcript.find("C:\\>", at) - at));
  }
  return out;
}

class ShellSession {
 public:
  ShellSession() { shell::register_command(programs); }

  void add_program(std::string_view name, uint16_t image_paras, std::function<void(pc::Process&)> body) {
    programs.add(name, image_paras, [body] { return std::make_unique<pc::dos_testing::TestProgram>(body); });
  }

  // Boots the machine (on the first call) and runs the prompt with `keys`; the shell's exit code, or
  // front::kStatusScriptUsedUp when the prompt or a program waited beyond the script.
  int run(std::string_view keys) {
    if (!pc) pc = std::make_unique<pc::Pc>(dir.path(), programs);
    const front::KeyScript script = front::parse_key_script(keys);
    EXPECT_TRUE(script.ok()) << script.error;
    test_support::ScriptHost host(
        pc->m, script.items, [this](const pc::KeyItem& k) { pc->keyboard.type(k); }, at_snap, snaps_taken,
        host_text);
    pc->m.set_host(&host);
    int status = 0;
    try {
      status = pc->dos.run_shell("COMMAND");
    } catch (const pc::MachineStop& stop) {
      status = stop.status();
    }
    host.runner.finish();
    pc->m.set_host(nullptr);
    // A check that never ran proves nothing, and keys left untyped mean the session ended early.
    for (const auto& [label, check] : at_snap) {
      if (!snaps_taken.contains(label)) ADD_FAILURE() << "the check at {snap:" << label << "} never ran";
    }
    if (host.runner.keys_left() > 0 && keys_left_reason.empty()) {
      ADD_FAILURE() << "the session ended with " << host.runner.keys_left() << " scripted key(s) not typed";
    }
    return status;
  }
  // For a test whose script is meant to outlast the session; says why.
  void allow_keys_left(std::string reason) { keys_left_reason = std::move(reason); }

  // What the host was shown, line breaks as "\n".
  std::string transcript() const {
    std::string s = host_text;
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
  }
  // A row of the text screen (1-25), without trailing blanks.
  std::string text_row(int row) const {
    const uint8_t* cells = pc->m.ram() + pc::Vga::kTextBufferLinear + (row - 1) * 160;
    std::string s;
    for (int i = 0; i < 80; ++i) s.push_back(static_cast<char>(cells[2 * i]));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

  fs::path host_path(const std::string& name) const { return dir.path() / name; }
  // A host file with a fixed DOS time stamp: 1993-06-15 14:30.
  void put_file(const std::string& name, const std::string& bytes) const {
    fs::create_directories(host_path(name).parent_path());
    std::ofstream(host_path(name), std::ios::binary) << bytes;
    stamp(name);
  }
  void stamp(const std::string& name) const {
    test_support::set_file_time(host_path(name), {1993, 6, 15, 14, 30, 0});
  }
  std::string file(const std::string& name) const {
    std::ifstream in(host_path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> host_names(const std::string& sub = {}) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(host_path(sub))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  pc::dos_testing::ScratchDir dir;
  pc::ProgramRegistry programs;
  std::unique_ptr<pc::Pc> pc;
  std::string host_text;
  std::map<std::string, std::function<void()>> at_snap;
  std::set<std::string> snaps_taken;
  std::string keys_left_reason;
};

}  // namespace qim::test
