// The smallest virtual PC that runs the suite's readers, for fuzz targets: VGA with its video BIOS, the
// system BIOS and DOS with drive C: on a scratch directory, the screen in mode 12h. No PIT, keyboard
// or front end: the readers wait for neither keys nor ticks.
//
// A fuzz process builds it once (construction, the BIOS and DOS set-up and the 1 MiB of RAM cost far
// more than a run) and every run puts what it changes back first: the file's bytes, the planes, the DAC
// and the VGA registers the readers touch. DOS memory needs nothing: the run's program ends, and DOS
// releases its blocks.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pc/bios/bios.h"
#include "pc/bios/video.h"
#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/programs.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"

namespace qim::fuzz {

namespace fs = std::filesystem;

// A directory of its own per process, on a RAM disk when the host has one, removed at exit.
class ScratchRoot {
 public:
  ScratchRoot() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "qim-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
    // Fuzz targets keep their machine for the life of the process and never destroy it: the directory
    // goes when the process exits.
    static std::vector<fs::path> roots;
    roots.push_back(path_);
    static const int registered = std::atexit([] {
      std::error_code ec;
      for (const fs::path& p : roots) fs::remove_all(p, ec);
    });
    (void)registered;
  }
  ~ScratchRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class FuzzMachine {
 public:
  static constexpr const char* kProgram = "FUZZRUN";
  static constexpr uint16_t kImageParas = 0x100;  // 4 KiB of data: a console's and the helpers' buffers

  FuzzMachine() {
    programs.add(kProgram, kImageParas, [this] { return std::make_unique<Body>(*this); });
    pc::Regs r;
    r.ax = 0x0012;
    m.int86(0x10, r);
  }
  FuzzMachine(const FuzzMachine&) = delete;
  FuzzMachine& operator=(const FuzzMachine&) = delete;

  void put_file(const std::string& host_name, std::span<const uint8_t> bytes) {
    std::ofstream out(root.path() / host_name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Every plane to `fill[p]` in all 64 KiB, DAC registers 0 to 15 to `dac`, map mask 0Fh and read map
  // select 0 as mode 12h leaves them.
  void reset_screen(const std::array<uint8_t, 4>& fill, const std::array<uint8_t, 48>& dac) {
    for (int p = 0; p < 4; ++p) {
      const std::span<uint8_t> plane = vga.writable_plane(p);
      std::fill(plane.begin(), plane.end(), fill[p]);
    }
    for (int i = 0; i < 16; ++i) vga.set_dac(i, {dac[3 * i], dac[3 * i + 1], dac[3 * i + 2]});
    vga.set_sequencer(pc::Vga::kSeqMapMask, 0x0F);
    vga.set_graphics(pc::Vga::kGcReadMapSelect, 0);
  }

  // Runs `body` as a program on the machine; the program's exit status.
  int run(std::function<void(pc::Process&)> body) {
    body_ = std::move(body);
    return dos.exec(kProgram);
  }

  pc::Machine m;
  pc::Vga vga{m};
  pc::VideoBios video{m, vga};
  pc::Bios bios{m};
  ScratchRoot root;
  pc::DosDrive drive{root.path()};
  pc::ProgramRegistry programs;
  pc::Dos dos{m, drive, programs};

 private:
  struct Body : pc::HostProgram {
    explicit Body(FuzzMachine& f) : fuzz(f) {}
    void main(pc::Process& process) override { fuzz.body_(process); }
    FuzzMachine& fuzz;
  };
  std::function<void(pc::Process&)> body_;
};

}  // namespace qim::fuzz
