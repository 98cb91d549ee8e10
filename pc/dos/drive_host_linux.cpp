// Linux: inotify tells of the changes in a watched directory, and threads share the work.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "pc/dos/drive_host.h"

namespace qim::pc::drive_detail {

namespace {

// What a watched directory tells: every change of its entries, made by any process through it.
constexpr uint32_t kWatched =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY | IN_ONLYDIR | IN_EXCL_UNLINK;

// The file systems that the host itself changes, so that inotify hears of every change: the local
// ones in common use. A network or user-space file system can change without the host seeing it, and
// its directories go by their times instead.
bool told_of_every_change(int dir_fd) {
  struct statfs fs {};
  if (fstatfs(dir_fd, &fs) != 0) return false;
  constexpr unsigned long kLocal[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // F2FS
  };
  const auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

}  // namespace

// The inotify instance is made at the first watch: most drives never watch a directory.
DirWatch::DirWatch() = default;

DirWatch::~DirWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int DirWatch::add(int dir_fd) {
  if (!told_of_every_change(dir_fd)) return -1;
  if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", dir_fd);
  return inotify_add_watch(fd_, path, kWatched);  // -1 also past the host's limit of watches
}

void DirWatch::remove(int watch) {
  if (fd_ >= 0 && watch >= 0) inotify_rm_watch(fd_, watch);
}

void DirWatch::drain(const std::function<void(const DirChange&)>& fn) {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing more to tell
    for (ssize_t at = 0; at < n;) {
      inotify_event e;
      std::memcpy(&e, buffer + at, sizeof e);
      const char* name = buffer + at + sizeof e;
      at += static_cast<ssize_t>(sizeof e + e.len);
      DirChange c;
      c.watch = e.wd;
      c.name = e.len > 0 ? std::string_view(name, strnlen(name, e.len)) : std::string_view();
      if ((e.mask & IN_Q_OVERFLOW) != 0) {
        c.what = DirChange::What::Overflow;
      } else if ((e.mask & IN_IGNORED) != 0) {
        c.what = DirChange::What::WatchEnded;
      } else if (c.name.empty()) {
        continue;  // the directory's own mode or times: its entries are as they were
      } else if ((e.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
        c.what = DirChange::What::Member;
      } else {
        c.what = DirChange::What::Entry;
      }
      fn(c);
    }
  }
}

// getxattrat(2), Linux 6.13 on: one call where an older kernel needs an open, a read and a close.
// Its number is the same on every architecture that numbers calls afresh since 4.20 (424 on).
#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
constexpr long kGetxattrat = 464;
#else
constexpr long kGetxattrat = -1;
#endif

long get_xattr_at(int dir_fd, const char* name, const char* attribute, void* value, size_t size) {
  static std::atomic<bool> has_getxattrat{kGetxattrat >= 0};
  if (has_getxattrat.load(std::memory_order_relaxed)) {
    struct {
      uint64_t value;
      uint32_t size;
      uint32_t flags;
    } args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    const long n = syscall(kGetxattrat, dir_fd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
    // ENOSYS from an older kernel; EPERM from a sandbox that refuses calls it does not know.
    if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return n;
    has_getxattrat.store(false, std::memory_order_relaxed);
  }
  errno = ENOSYS;
  return -1;
}

// The first thread starts the others, so that the caller goes on after starting one.
Workers::Workers(unsigned count, const std::function<void()>& fn) {
  if (count == 0) return;
  try {
    threads_.emplace_back([count, fn] {
      std::vector<std::thread> more;
      try {
        for (unsigned i = 1; i < count; ++i) more.emplace_back(fn);
      } catch (const std::system_error&) {
        // No more threads to be had: the ones running do the work.
      }
      fn();
      for (std::thread& t : more) t.join();
    });
  } catch (const std::system_error&) {
    fn();  // no thread at all: this one does the work
  }
}

Workers::~Workers() {
  for (std::thread& t : threads_) t.join();
}

unsigned host_cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace qim::pc::drive_detail
