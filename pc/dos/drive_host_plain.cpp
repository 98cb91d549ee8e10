// A host that cannot watch directories nor run threads (the web page's): nothing is watched, and the
// work runs in turn.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "pc/dos/drive_host.h"

namespace qim::pc::drive_detail {

DirWatch::DirWatch() = default;
DirWatch::~DirWatch() = default;

int DirWatch::add(int) {
  return fd_;  // no watches to be had: always -1
}

void DirWatch::remove(int) {}

void DirWatch::drain(const std::function<void(const DirChange&)>&) {}

long get_xattr_at(int dir_fd, const char* name, const char* attribute, void* value, size_t size) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const long n = fgetxattr(fd, attribute, value, size);
  ::close(fd);
  return n;
}

Workers::Workers(unsigned count, const std::function<void()>& fn) {
  if (count > 0) fn();
}

Workers::~Workers() = default;

unsigned host_cores() {
  return 1;
}

}  // namespace qim::pc::drive_detail
