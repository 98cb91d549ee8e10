/*
 * Writes the tool's standard output and its messages on stderr. g_out keeps the first write error
 * and drops what follows, so a caller can print freely and look at error() once at the end. The
 * report functions clear the progress line before they write, so that no message lands behind it.
 */
#include "host/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "host/command_line.h"
#include "hostio/files.h"

namespace qim::host {

using hostio::Status;
using hostio::StatusCode;

Stdout g_out;
Progress g_progress;

void Stdout::put(std::string_view text) {
  if (!error_.ok() || text.empty()) return;
  error_ = hostio::write_all(STDOUT_FILENO, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void Stdout::put(std::span<const uint8_t> bytes) {
  if (error_.ok()) error_ = hostio::write_all(STDOUT_FILENO, bytes);
}

// Has to run before the tool opens any file, or that file could already hold one of the three
// numbers.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, and lower ones are filled by now, so `held` is normally
    // `fd` itself; dup2 covers the other case.
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

void Progress::start(std::size_t total, bool wanted) {
  total_ = total;
  shown_ = false;
  enabled_ = wanted && total > 1 && ::isatty(STDERR_FILENO) == 1;
  begin_ = std::chrono::steady_clock::now();
}

// `count` is the total finished so far, not a step: 120 after 2 seconds shows 60 files/s.
void Progress::done(std::size_t count) {
  if (!enabled_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
  // A short batch shows none: the line would only flicker.
  if (seconds < 0.5 && !shown_) return;
  char line[96];
  std::snprintf(line, sizeof line, "\rqim: %zu of %zu files, %.0f files/s\033[K", count, total_,
                seconds > 0 ? count / seconds : 0.0);
  std::cerr << line << std::flush;
  shown_ = true;
}

void Progress::clear() {
  if (shown_) std::cerr << "\r\033[K" << std::flush;
  // enabled_ stays set, so the next done() draws the line again below the message.
  shown_ = false;
}

int usage_error(const std::string& command, const std::string& message) {
  std::cerr << "qim" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
            << "Try 'qim " << (command.empty() ? "" : command + " ") << "--help'.\n";
  return kUsage;
}

std::string shown_name(const std::string& name) {
  return name == "-" ? "standard input" : name;
}

void report(const std::string& name, const std::string& message) {
  g_progress.clear();
  std::cerr << "qim: " << shown_name(name) << ": " << message << "\n";
}

void report(const std::string& name, const Status& status) {
  report(name, status.code() == StatusCode::Exists ? kExists : status.message());
}

void report_whole(const std::string& name, const std::string& shown, const std::string& message) {
  // rfind from position 0 is a starts-with test. The added space keeps "A.PC" from matching a
  // message about "A.PCX".
  if (message.rfind(shown + " ", 0) == 0) {
    g_progress.clear();
    std::cerr << "qim: " << message << "\n";
  } else {
    report(name, message);
  }
}

void report_done(const std::string& input, const std::string& output) {
  g_progress.clear();
  std::cerr << "qim: " << shown_name(input) << " -> " << output << "\n";
}

}  // namespace qim::host
