// A host that cannot watch directories nor run threads (the web page's): nothing is watched, and the
// work runs in turn.
#include <cerrno>

#include "pc/dos/drive_host.h"

namespace qim::pc::drive_detail {

DirWatch::DirWatch() = default;
DirWatch::~DirWatch() = default;

int DirWatch::add(int) {
  return fd_;  // no watches to be had: always -1
}

void DirWatch::remove(int) {}

void DirWatch::drain(const std::function<void(const DirChange&)>&) {}

long get_xattr_at(int, const char*, const char*, void*, size_t) {
  errno = ENOSYS;
  return -1;
}

Workers::Workers(unsigned count, const std::function<void()>& fn) {
  if (count > 0) fn();
}

Workers::~Workers() = default;

unsigned host_cores() {
  return 1;
}

}  // namespace qim::pc::drive_detail
