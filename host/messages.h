// What `qim` says: standard output written straight to its descriptor, so that a failed write is known
// with its reason, the progress line of a batch on a terminal, and the one-line reports on stderr.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hostio/status.h"

namespace qim::host {

// A full disk or a closed descriptor makes the command fail (a broken pipe ends it by SIGPIPE before).
class Stdout {
 public:
  void put(std::string_view text);
  void put(std::span<const uint8_t> bytes);
  const hostio::Status& error() const { return error_; }

 private:
  hostio::Status error_;
};
extern Stdout g_out;

// A descriptor of 0, 1 or 2 that is closed is opened on /dev/null the wrong way round, so that no file
// the tool opens takes its number and every read or write of it fails with EBADF, as on a closed one.
void hold_standard_descriptors();

// The progress line of a batch on a terminal: drawn over itself, taken away before any other message.
class Progress {
 public:
  void start(std::size_t total, bool wanted);
  void done(std::size_t count);
  void clear();

 private:
  std::size_t total_ = 0;
  bool enabled_ = false, shown_ = false;
  std::chrono::steady_clock::time_point begin_;
};
extern Progress g_progress;

// "qim topng: MESSAGE" and the hint to --help; returns kUsage.
int usage_error(const std::string& command, const std::string& message);
// A file as messages name it: "-" is "standard input".
std::string shown_name(const std::string& name);
// "qim: NAME: MESSAGE" on stderr.
void report(const std::string& name, const std::string& message);
void report(const std::string& name, const hostio::Status& status);
// A message that names the file itself (PCX2QIM's "NAME.PCX is ...") is shown as it stands.
void report_whole(const std::string& name, const std::string& shown, const std::string& message);
// "qim: INPUT -> OUTPUT" for -v.
void report_done(const std::string& input, const std::string& output);

inline constexpr char kExists[] = "exists (--force replaces it)";

}  // namespace qim::host
