// Which inputs and outputs of one command are the same file, by the identity the system gives a file
// (device and inode), whatever names them: "-", another path, a hard link, a descriptor's redirection.
//
// Only stored files count (regular files and block devices): a terminal, a pipe or a character device
// may be read and written at once without one changing the other, so `qim topng -o - -` typed at a
// terminal is no conflict. cat(1) judges an output the same way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qim::host {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<ino_t>{}(id.inode) * 31 + std::hash<dev_t>{}(id.device);
  }
};

// The stored file that `name` names ("-": standard input); nullopt for a missing file or a stream.
std::optional<FileIdentity> input_identity(const std::string& name);
// The stored file that output `target` would replace ("-" or empty: standard output).
std::optional<FileIdentity> output_identity(const std::string& target);

// The identities of a command's inputs, taken once before anything is written, so that an output
// written early cannot hide that it was a later input.
class Inputs {
 public:
  explicit Inputs(const std::vector<std::string>& names);
  // The identities taken already, `identities[i]` that of `names[i]` (a batch takes them on all its
  // threads).
  Inputs(const std::vector<std::string>& names, std::vector<std::optional<FileIdentity>> identities);

  // The input that output `target` would write over ("-" or empty: standard output), or nullptr.
  const std::string* written_over_by(const std::string& target) const;
  // Whether standard input is named more than once: it can be read only once.
  bool stdin_twice() const { return stdin_count_ > 1; }

 private:
  std::vector<std::string> names_;
  // Each stored file's first input: an output is looked up at once, however long the batch.
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> first_input_;
  int stdin_count_ = 0;
};

}  // namespace qim::host
