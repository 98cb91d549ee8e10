// A minimal machine with drive C: on a fresh temporary directory, the file half of DOS and one process,
// for the tests of the drive, the file functions and the helper routines.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/dos/drive.h"
#include "pc/dos/files.h"
#include "pc/hw/machine.h"
#include "tests/support/temp_dir.h"

namespace qim::pc::testing {

namespace fs = std::filesystem;

using TempDir = test_support::TempDir;

inline void write_host_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_host_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a host directory, sorted.
inline std::vector<std::string> host_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DosMachine : public ::testing::Test {
 protected:
  static constexpr uint16_t kPsp = 0x1000;
  static constexpr uint16_t kDataSeg = 0x2000;  // paths and buffers handed to DOS
  static constexpr FarPtr kDta{kPsp, 0x0080};

  DosMachine() : drive(root.path()), files(m, drive, console_device()) { files.init_handles(kPsp, 0); }

  ConsoleDevice console_device() {
    ConsoleDevice c;
    c.write = [this](uint8_t ch) { console_out.push_back(static_cast<char>(ch)); };
    c.read = [this](std::span<uint8_t> out) {
      const size_t n = std::min(out.size(), console_in.size());
      std::copy_n(console_in.begin(), n, out.begin());
      console_in.erase(0, n);
      return n;
    };
    return c;
  }

  // Calls a function of the file half; the function must be one of its own.
  Regs call(Regs r, uint16_t psp = kPsp, FarPtr dta = kDta) {
    EXPECT_TRUE(files.dispatch(r, psp, dta)) << "AH=" << std::hex << int(r.ah()) << " is not handled";
    return r;
  }
  // Puts an ASCIIZ text at kDataSeg:off.
  void put_text(uint16_t off, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
      m.write8(kDataSeg, static_cast<uint16_t>(off + i), static_cast<uint8_t>(s[i]));
    m.write8(kDataSeg, static_cast<uint16_t>(off + s.size()), 0);
  }
  // A function that takes a path at DS:DX.
  Regs call_path(uint16_t ax, const std::string& path, uint16_t cx = 0, uint16_t psp = kPsp) {
    put_text(0x0000, path);
    Regs r;
    r.ax = ax;
    r.cx = cx;
    r.ds = kDataSeg;
    r.dx = 0x0000;
    return call(r, psp);
  }
  // Open (3Dh) or create (3Ch); the handle, or -1 with the error in `error`.
  int open(const std::string& path, uint8_t access = 2) {
    const Regs r = call_path(static_cast<uint16_t>(0x3D00 | access), path);
    last_error = r.carry() ? r.ax : 0;
    return r.carry() ? -1 : r.ax;
  }
  int create(const std::string& path, uint16_t attributes = 0x20) {
    const Regs r = call_path(0x3C00, path, attributes);
    last_error = r.carry() ? r.ax : 0;
    return r.carry() ? -1 : r.ax;
  }
  Regs handle_call(uint16_t ax, uint16_t handle, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = handle;
    r.cx = cx;
    r.dx = dx;
    r.ds = kDataSeg;
    return call(r);
  }
  Regs write(uint16_t handle, const std::string& bytes, uint16_t buffer_off = 0x4000) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      m.write8(kDataSeg, static_cast<uint16_t>(buffer_off + i), static_cast<uint8_t>(bytes[i]));
    }
    return handle_call(0x4000, handle, static_cast<uint16_t>(bytes.size()), buffer_off);
  }
  // Reads up to `count` bytes; the bytes read, or "<error N>".
  std::string read(uint16_t handle, uint16_t count, uint16_t buffer_off = 0x8000) {
    const Regs r = handle_call(0x3F00, handle, count, buffer_off);
    if (r.carry()) return "<error " + std::to_string(r.ax) + ">";
    std::string s;
    for (uint16_t i = 0; i < r.ax; ++i)
      s.push_back(static_cast<char>(m.read8(kDataSeg, static_cast<uint16_t>(buffer_off + i))));
    return s;
  }
  // Moves the position; the new position, or -(error) when the move fails.
  int64_t seek(uint16_t handle, uint8_t method, int32_t distance) {
    const auto d = static_cast<uint32_t>(distance);
    const Regs r = handle_call(static_cast<uint16_t>(0x4200 | method), handle, static_cast<uint16_t>(d >> 16),
                               static_cast<uint16_t>(d));
    if (r.carry()) return -int64_t{r.ax};
    return (int64_t{r.dx} << 16) | r.ax;
  }
  void close(uint16_t handle) { EXPECT_FALSE(handle_call(0x3E00, handle).carry()); }

  Machine m;
  TempDir root;
  DosDrive drive;
  std::string console_out;
  std::string console_in;
  DosFiles files;
  uint16_t last_error{0};
};

// Whether the filesystem under `dir` keeps user extended attributes (hidden and system need them).
inline bool host_keeps_xattrs(const fs::path& dir) {
  const fs::path probe = dir / "xattr-probe";
  write_host_file(probe, "");
  const char v = 1;
  const bool ok = setxattr(probe.c_str(), "user.qim-probe", &v, 1, 0) == 0;
  fs::remove(probe);
  return ok;
}

}  // namespace qim::pc::testing
