// The drive's host calls that the browser's C library lacks, as a host without them behaves.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>

extern "C" {

// Emscripten's file systems run one thread, so "nothing there, then rename" cannot be raced.
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) {
    errno = EINVAL;
    return -1;
  }
  if ((flags & RENAME_NOREPLACE) != 0) {
    struct stat st {};
    if (fstatat(newdirfd, newpath, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
  }
  return renameat(olddirfd, oldpath, newdirfd, newpath);
}

// The browser's file systems keep no extended attributes: the drive then keeps a file's DOS bits for
// the run only, as on a host file system without them.
ssize_t fgetxattr(int, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
int fsetxattr(int, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}
int fremovexattr(int, const char*) {
  errno = ENOTSUP;
  return -1;
}
}
