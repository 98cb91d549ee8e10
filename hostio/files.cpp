/*
 * Reads whole inputs into memory under an optional size bound, and writes outputs through a
 * temporary file that takes the final name as its last step. System call failures become a Status
 * through one helper, which needs errno before another call can change it. For an output the order
 * is create, write, commit; a non-negative descriptor marks one under way, and giving up at that
 * stage deletes the temporary. The temporary's path also stands in the signal registry from just
 * before it is made until it is renamed or removed.
 */
#include "hostio/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostio/signals.h"

namespace qim::hostio {

namespace {

Status errno_status(int error) {
  return Status::error(error == EEXIST ? StatusCode::Exists : StatusCode::Io, std::strerror(error));
}

// Renames without replacing: the kernel's no-replace rename, or a hard link (which also fails on an
// existing name) where the file system has no such rename.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors mean the rename itself is not supported; any other, EEXIST included, is
  // the final answer.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

std::atomic<unsigned> g_temporary_number{0};

}  // namespace

Status write_all(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_status(errno);
    // A write that takes nothing would repeat this loop forever, so it counts as an I/O error.
    if (n == 0) return errno_status(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status read_all(int fd, std::vector<uint8_t>& out, ReadBound bound) {
  out.clear();
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && S_ISDIR(st.st_mode)) return errno_status(EISDIR);
  const bool regular = stated && S_ISREG(st.st_mode);
  std::size_t limit = SIZE_MAX;
  bool limit_known = bound.limit == nullptr;
  const auto too_large = [&limit] {
    return Status::error(StatusCode::TooLarge, "over " + std::to_string(limit) + " bytes");
  };
  const auto learn_limit = [&]() -> bool {
    limit = bound.limit(out);
    limit_known = true;
    return !(out.size() > limit || (regular && static_cast<uint64_t>(st.st_size) > limit));
  };
  if (!limit_known && bound.head == 0 && !learn_limit()) return too_large();
  if (limit_known && regular) out.reserve(static_cast<std::size_t>(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    // Up to the head first, then at most one byte past the limit.
    std::size_t want = sizeof buffer;
    // Never zero here, since the limit is learned as soon as the head is full; a read of 0
    // therefore means the end of the input.
    if (!limit_known) want = std::min(want, bound.head - out.size());
    // With a limit of 100 and 60 bytes held this asks for at most 41, enough to show an overrun.
    // SIZE_MAX is left out because adding 1 would wrap to 0.
    if (limit_known && limit != SIZE_MAX) want = std::min(want, limit + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_status(errno);
    if (n == 0) {
      if (!limit_known && !learn_limit()) return too_large();
      return {};
    }
    // Grown as a vector grows, but never past the bound: a pipe of the longest input its header allows
    // costs that much room, not twice.
    const std::size_t needed = out.size() + static_cast<std::size_t>(n);
    // With a limit of 100000 and 65536 bytes held at that capacity, a read of 34465 reserves
    // 100001 bytes, not the doubled 131072.
    if (limit_known && limit != SIZE_MAX && needed > out.capacity())
      out.reserve(std::min(std::max(needed, 2 * out.capacity()), limit + 1));
    out.insert(out.end(), buffer, buffer + n);
    if (!limit_known && out.size() >= bound.head) {
      if (!learn_limit()) return too_large();
      if (regular) out.reserve(static_cast<std::size_t>(st.st_size));
    }
    if (limit_known && out.size() > limit) return too_large();
  }
}

Status read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, ReadBound bound) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_status(errno);
  Status status = read_all(fd, out, bound);
  ::close(fd);
  return status;
}

Status AtomicFile::create(const std::filesystem::path& target, Existing existing) {
  discard();
  target_ = target;
  existing_ = existing;
  // An early refusal only: the target may still appear before commit, whose rename checks again.
  if (existing == Existing::Keep && ::access(target.c_str(), F_OK) == 0) return errno_status(EEXIST);
  const std::filesystem::path dir = target.parent_path();
  // A name left by a process of the same number that was killed is passed over.
  const MakingTemporary making;
  if (making.ending()) return errno_status(EINTR);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    // The atomic counter gives each attempt, on whichever thread, its own number.
    std::snprintf(name, sizeof name, ".qim%ld-%u.tmp", static_cast<long>(::getpid()), g_temporary_number++);
    temporary_ = dir / name;
    // Registered before it exists: a signal that comes as it is made still takes it away.
    ticket_ = register_temporary(temporary_.c_str());
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return {};
    const int error = errno;
    unregister_temporary(ticket_);
    ticket_ = -1;
    if (error != EEXIST) return errno_status(error);
  }
  return errno_status(EEXIST);
}

Status AtomicFile::commit() {
  if (fd_ < 0) return Status::error(StatusCode::Internal, "the file is not open");
  const int fd = fd_;
  // Cleared before anything can fail, so the destructor's discard finds nothing to do after a
  // commit.
  fd_ = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    remove_temporary();
    return errno_status(error);
  }
  const int moved = existing_ == Existing::Replace ? ::rename(temporary_.c_str(), target_.c_str())
                                                   : rename_no_replace(temporary_.c_str(), target_.c_str());
  if (moved != 0) {
    // Saved first, because the unlink in remove_temporary may overwrite errno.
    const int error = errno;
    remove_temporary();
    return errno_status(error);
  }
  unregister_temporary(ticket_);
  ticket_ = -1;
  return {};
}

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  remove_temporary();
}

void AtomicFile::remove_temporary() {
  ::unlink(temporary_.c_str());
  // Released only after the unlink: in the other order a signal between the two would leave the
  // file behind.
  unregister_temporary(ticket_);
  ticket_ = -1;
}

Status write_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                             Existing existing) {
  // An early return below runs the destructor, which removes the temporary.
  AtomicFile file;
  if (Status s = file.create(target, existing); !s.ok()) return s;
  if (Status s = file.write(bytes); !s.ok()) return s;
  return file.commit();
}

}  // namespace qim::hostio
