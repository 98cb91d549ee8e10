#include "host/qim_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qim::host {

namespace {

// The temporary file being written, for the signal handler: a fixed buffer, since the handler may only
// call async-signal-safe functions (unlink).
char g_temporary[4096];
volatile std::sig_atomic_t g_temporary_set = 0;

void on_fatal_signal(int signal) {
  if (g_temporary_set) ::unlink(g_temporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string errno_text() {
  return std::strerror(errno);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

mode_t file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Renames without replacing: the kernel's no-replace rename, or a hard link (which also fails on an
// existing name) where the file system has no such rename.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

std::string read_input(const std::string& name, std::vector<uint8_t>& out) {
  out.clear();
  const bool standard_input = name == "-";
  const int fd = standard_input ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_text();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!standard_input) ::close(fd);
    return std::strerror(EISDIR);
  }
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = errno_text();
      if (!standard_input) ::close(fd);
      return error;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  if (!standard_input) ::close(fd);
  return {};
}

std::string write_output(const std::string& path, std::span<const uint8_t> bytes, bool replace) {
  const std::filesystem::path target(path);
  if (!replace && ::access(path.c_str(), F_OK) == 0) return "exists (--force replaces it)";
  const std::filesystem::path dir = target.parent_path();
  std::string hidden(1, '.');
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  const std::string temporary = (dir / hidden).string();
  if (temporary.size() >= sizeof g_temporary) return std::strerror(ENAMETOOLONG);

  // Block the signals while the name is set up, so the handler never sees half of it.
  sigset_t fatal, old;
  sigemptyset(&fatal);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&fatal, s);
  sigprocmask(SIG_BLOCK, &fatal, &old);
  std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
  const int fd = ::mkstemp(g_temporary);
  if (fd >= 0) g_temporary_set = 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) return errno_text();

  std::string error;
  if (::fchmod(fd, file_mode()) != 0 || !write_all(fd, bytes)) error = errno_text();
  if (::close(fd) != 0 && error.empty()) error = errno_text();
  if (error.empty()) {
    const int moved =
        replace ? ::rename(g_temporary, path.c_str()) : rename_no_replace(g_temporary, path.c_str());
    if (moved != 0) error = errno == EEXIST ? "exists (--force replaces it)" : errno_text();
  }
  sigprocmask(SIG_BLOCK, &fatal, &old);
  if (!error.empty()) ::unlink(g_temporary);
  g_temporary_set = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return error;
}

std::string write_stdout(std::span<const uint8_t> bytes) {
  if (!write_all(STDOUT_FILENO, bytes)) return errno_text();
  return {};
}

void remove_temporary_files_on_signals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, on_fatal_signal);
}

}  // namespace qim::host
