// Whole files in, and outputs that appear whole or not at all.
//
// An output is written to a temporary file with a short hidden name of its own (".qimPID-N.tmp") in the
// directory of its final name, so that a long valid name never makes the temporary's too long, and it
// is renamed onto that name only when complete. Where nothing may be replaced the rename refuses to
// land on an existing file (the check and the rename are one step), so a good file is never lost. The
// temporary is removed when anything fails, and by a signal (hostio/signals.h); after a SIGKILL at most
// the hidden temporary stays behind, never a partial output under the final name.
//   AtomicFile out;
//   if (Status s = out.create(path, Existing::Keep); !s.ok()) return s;  // message: strerror text
//   ... out.write(bytes) or writes to out.fd() ...
//   return out.commit();
// Messages are the reasons alone (strerror text); callers say which file and what they were doing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "hostio/status.h"

namespace qim::hostio {

// All of `bytes` to `fd`, through short writes and interruptions.
Status write_all(int fd, std::span<const uint8_t> bytes);

// The most bytes an input may hold, as its first bytes tell (a format's header gives its size):
// `limit` is asked once, with the first `head` bytes (all of them when the input is shorter).
struct ReadBound {
  std::size_t head = 0;
  std::size_t (*limit)(std::span<const uint8_t> head) = nullptr;  // nullptr: no bound
};

// Everything `fd` gives up to its end. A directory is refused (EISDIR); an input longer than its bound
// fails with StatusCode::TooLarge as soon as a byte past the bound comes (a regular file: before its
// body is read), so that an endless input costs no more than the bound.
Status read_all(int fd, std::vector<uint8_t>& out, ReadBound bound = {});
Status read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, ReadBound bound = {});

// What becomes of a file already under the output's name.
enum class Existing {
  Keep,     // the output fails with StatusCode::Exists and the file stays
  Replace,  // the output replaces it
};

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `target` (with the umask's permissions, as any new file). Under
  // Existing::Keep an existing target fails here already, before any work.
  Status create(const std::filesystem::path& target, Existing existing);
  Status write(std::span<const uint8_t> bytes) { return write_all(fd_, bytes); }
  // Closes the temporary file and renames it onto the target; on failure it is removed.
  Status commit();
  // Removes the unfinished temporary file.
  void discard();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& target() const { return target_; }

 private:
  void remove_temporary();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Existing existing_{Existing::Keep};
  int fd_{-1};
  int ticket_{-1};
};

// `bytes` as the whole file `target`, through an AtomicFile.
Status write_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                             Existing existing);

}  // namespace qim::hostio
