// A minimal machine for the image library's tests: VGA with its video BIOS, the system BIOS and DOS on
// drive C: in a fresh temporary directory, the screen in mode 12h. Library calls run inside a test
// program with its own helper routines and image library, as the suite's programs carry them.
//
// Observers: a log of every DAC block that reaches INT 10h 1012h, a log of the INT 21h calls, and
// direct views of the planes and DAC for setting up and checking screens. Faults: a disk that fills up
// and DOS functions that fail.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/helpers.h"
#include "lib/program_data.h"
#include "lib/qim_image.h"
#include "pc/bios/bios.h"
#include "pc/bios/video.h"
#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"
#include "pc/dos/programs.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"
#include "tests/pc/dos/dos_kernel_fixture.h"
#include "tests/support/palette_text.h"

namespace qim::lib::testing {

namespace fs = std::filesystem;
using codec::kPlaneWords;
using codec::Palette;
using codec::Picture;
using codec::Plane;

// Everything a library call needs inside the running test program.
struct Library {
  pc::Process& process;
  Helpers helpers;
  ImageLibrary image;
};

// Faults of DOS on drive C:. A full disk: the writes (40h) together take at most `room` bytes, later
// ones come up short, as DOS reports a disk that fills up (fewer bytes, no error). A failing function:
// calls with AH = `failing` fail with `error` and do nothing.
struct DosFaults {
  std::optional<uint32_t> room;
  std::optional<uint8_t> failing;
  pc::DosError error{pc::DosError::AccessDenied};
};

class ImageLibraryTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kImageParas = 0x100;
  // The buffers where the programs have them.
  static constexpr uint16_t kNameBufferOffset = lib::ProgramData::kNameBuffer;
  static constexpr uint16_t kFeofBufferOffset = lib::ProgramData::kFeofBuffer;

  ImageLibraryTest() {
    programs.add("QIMTEST", kImageParas, [this] { return std::make_unique<Body>(*this); });
    pc::Regs r;
    r.ax = 0x0012;
    m.int86(0x10, r);
  }

  // Runs `body` as the test program.
  void run(std::function<void(Library&)> body, PlaneCopy copy = PlaneCopy::Farmove,
           FgetVersion version = FgetVersion::Other) {
    body_ = std::move(body);
    copy_ = copy;
    version_ = version;
    ASSERT_EQ(dos.exec("QIMTEST"), 0) << "the test program did not end normally";
  }
  void load(const std::string& name, int16_t flag, PlaneCopy copy = PlaneCopy::Farmove) {
    run([&](Library& lib) { lib.image.QIMLOAD(name, flag); }, copy,
        copy == PlaneCopy::Memmove ? FgetVersion::Viewer : FgetVersion::Other);
  }
  void save(const std::string& name) {
    run([&](Library& lib) { lib.image.QIMSAVE(name); });
  }

  // Runs `fn` inside the test program with DOS memory taken up but for one free block of `free_paras`
  // paragraphs, then gives the memory back.
  void with_free_memory(uint16_t free_paras, const std::function<void()>& fn) {
    std::vector<uint16_t> taken;
    for (;;) {
      pc::Regs ask;
      ask.ax = 0x4800;
      ask.bx = 0xFFFF;
      m.int86(0x21, ask);
      if (ask.bx == 0) break;
      pc::Regs take;
      take.ax = 0x4800;
      take.bx = ask.bx;
      m.int86(0x21, take);
      ASSERT_FALSE(take.carry());
      taken.push_back(take.ax);
    }
    ASSERT_FALSE(taken.empty());
    // The first block taken is the largest: give it back but for room for the free block's own MCB.
    const pc::Mcb largest(m, static_cast<uint16_t>(taken.front() - 1));
    ASSERT_GT(largest.size_paras(), free_paras + 1);
    pc::Regs shrink;
    shrink.ax = 0x4A00;
    shrink.es = taken.front();
    shrink.bx = static_cast<uint16_t>(largest.size_paras() - free_paras - 1);
    m.int86(0x21, shrink);
    ASSERT_FALSE(shrink.carry());
    fn();
    for (const uint16_t segment : taken) {
      pc::Regs r;
      r.ax = 0x4900;
      r.es = segment;
      m.int86(0x21, r);
    }
  }

  // ---- files on drive C: -------------------------------------------------------------------------
  void put_file(const std::string& host_name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.path() / host_name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> file(const std::string& host_name) const {
    std::ifstream in(dir.path() / host_name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool exists(const std::string& host_name) const { return fs::exists(dir.path() / host_name); }

  // ---- the screen, without cost or port traffic ------------------------------------------------------
  void show(const Picture& picture) {
    for (int p = 0; p < 4; ++p) {
      std::span<uint8_t> plane = vga.writable_plane(p);
      codec::plane_to_bytes(picture.planes[p], plane.first<codec::kPlaneBytes>());
    }
    set_dac(picture.palette);
  }
  void set_dac(const Palette& palette) {
    for (int i = 0; i < 16; ++i) vga.set_dac(i, {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
  }
  Palette dac() const {
    Palette p{};
    for (int i = 0; i < 16; ++i) {
      const pc::Rgb c = vga.dac(i);
      p[3 * i] = c.r, p[3 * i + 1] = c.g, p[3 * i + 2] = c.b;
    }
    return p;
  }
  Plane plane(int p) const {
    Plane words{};
    codec::plane_from_bytes(vga.plane(p).first<codec::kPlaneBytes>(), words);
    return words;
  }
  Picture screen() const {
    Picture s;
    s.palette = dac();
    for (int p = 0; p < 4; ++p) s.planes[p] = plane(p);
    return s;
  }

  // ---- observers -----------------------------------------------------------------------------------
  // Records the 48 bytes of every set-block call of DAC registers 0 to 15, then lets the BIOS do it.
  void log_dac_writes() {
    const pc::FarPtr old = m.vector(0x10);
    m.set_vector(0x10, m.add_rom_callback("test DAC log", [this, old](pc::Regs& r) {
      if (r.ax == 0x1012) {
        EXPECT_EQ(r.bx, 0) << "a DAC block that does not start at register 0";
        EXPECT_EQ(r.cx, 16) << "a DAC block of other than 16 registers";
        Palette p{};
        m.read_block(r.es, r.dx, p);
        dac_writes.push_back(p);
      }
      return m.jump(old);
    }));
  }
  // Records the registers of every INT 21h call as the caller made it, the names of opens and creates
  // (3Ch, 3Dh, 5Bh), of deletes (41h) and renames (56h: from, to).
  void log_dos_calls() {
    const pc::FarPtr old = m.vector(0x21);
    m.set_vector(0x21, m.add_rom_callback("test DOS log", [this, old](pc::Regs& r) {
      dos_calls.push_back(r);
      if (r.ah() == 0x3C || r.ah() == 0x3D || r.ah() == 0x5B)
        opened_names.push_back(m.read_asciiz(r.ds, r.dx));
      if (r.ah() == 0x41) removed_names.push_back(m.read_asciiz(r.ds, r.dx));
      if (r.ah() == 0x56) renamed_names.push_back({m.read_asciiz(r.ds, r.dx), m.read_asciiz(r.es, r.di)});
      return m.jump(old);
    }));
  }
  // Faults of DOS on drive C: from now on (see DosFaults).
  // A second call replaces the faults of the first (and gives a full disk its room again).
  void inject(const DosFaults& faults) {
    const bool hooked = faults_.has_value();
    faults_ = faults;
    if (hooked) return;
    const pc::FarPtr old = m.vector(0x21);
    m.set_vector(0x21, m.add_rom_callback("test DOS faults", [this, old](pc::Regs& r) {
      if (faults_->failing && r.ah() == *faults_->failing) {
        r.ax = static_cast<uint16_t>(faults_->error);
        r.set_carry(true);
        return pc::Return::Retf2;
      }
      if (r.ah() == 0x40 && faults_->room && r.cx > 0) {
        r.cx = static_cast<uint16_t>(std::min<uint32_t>(r.cx, *faults_->room));
        *faults_->room -= r.cx;
      }
      return m.jump(old);
    }));
  }
  std::vector<pc::Regs> dos_calls_with(uint8_t ah) const {
    std::vector<pc::Regs> out;
    for (const pc::Regs& r : dos_calls) {
      if (r.ah() == ah) out.push_back(r);
    }
    return out;
  }

  pc::Machine m;
  pc::Vga vga{m};
  pc::VideoBios video{m, vga};
  pc::Bios bios{m};
  pc::dos_testing::ScratchDir dir;
  pc::DosDrive drive{dir.path()};
  pc::ProgramRegistry programs;
  pc::Dos dos{m, drive, programs};
  std::vector<Palette> dac_writes;
  std::vector<pc::Regs> dos_calls;
  std::vector<std::string> opened_names;
  std::vector<std::string> removed_names;
  std::vector<std::pair<std::string, std::string>> renamed_names;

 private:
  struct Body : pc::HostProgram {
    explicit Body(ImageLibraryTest& t) : test(t) {}
    void main(pc::Process& process) override {
      const pc::FarPtr name_buffer{process.data_segment(), kNameBufferOffset};
      const pc::FarPtr feof_buffer{process.data_segment(), kFeofBufferOffset};
      Library lib{process, Helpers(process.machine(), name_buffer, feof_buffer, test.version_),
                  ImageLibrary(process, lib.helpers, name_buffer, test.copy_)};
      test.body_(lib);
    }
    ImageLibraryTest& test;
  };

  std::optional<DosFaults> faults_;
  std::function<void(Library&)> body_;
  PlaneCopy copy_{PlaneCopy::Farmove};
  FgetVersion version_{FgetVersion::Other};
};

// The first difference between two planes, or "" when they are equal.
inline std::string plane_difference(const Plane& got, const Plane& want) {
  for (size_t j = 0; j < kPlaneWords; ++j) {
    if (got[j] != want[j]) {
      return "word " + std::to_string(j) + " is " + std::to_string(got[j]) + ", expected " +
             std::to_string(want[j]);
    }
  }
  return {};
}

using test_support::palette_text;

inline Palette uniform_palette(uint8_t r, uint8_t g, uint8_t b) {
  Palette p{};
  for (int i = 0; i < 16; ++i) p[3 * i] = r, p[3 * i + 1] = g, p[3 * i + 2] = b;
  return p;
}

inline Plane uniform_plane(uint16_t word) {
  Plane p{};
  p.fill(word);
  return p;
}

// File bytes: a palette, then words low byte first.
inline std::vector<uint8_t> qim_bytes(const Palette& palette, const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes(palette.begin(), palette.end());
  for (const uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

}  // namespace qim::lib::testing
