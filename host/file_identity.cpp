/*
 * Asks the system which stored file each input and output is, and tells whether an output would
 * land on an input. The input identities are gathered first and put in a map from identity to
 * input position; each output is then looked up there by its own identity.
 */
#include "host/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qim::host {

namespace {

// `found` is the result of stat or fstat, 0 on success. `st` comes by reference, so it is filled
// by the time this body reads it, in whatever order the arguments are evaluated.
std::optional<FileIdentity> stored(int found, const struct stat& st) {
  if (found != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return {};
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<FileIdentity> input_identity(const std::string& name) {
  struct stat st {};
  return stored(name == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(name.c_str(), &st), st);
}

// A target that does not exist yet has no identity, so it conflicts with nothing.
std::optional<FileIdentity> output_identity(const std::string& target) {
  struct stat st {};
  const bool to_stdout = target.empty() || target == "-";
  return stored(to_stdout ? ::fstat(STDOUT_FILENO, &st) : ::stat(target.c_str(), &st), st);
}

namespace {

std::vector<std::optional<FileIdentity>> identities_of(const std::vector<std::string>& names) {
  std::vector<std::optional<FileIdentity>> identities;
  identities.reserve(names.size());
  for (const std::string& name : names) identities.push_back(input_identity(name));
  return identities;
}

}  // namespace

Inputs::Inputs(const std::vector<std::string>& names) : Inputs(names, identities_of(names)) {}

// `identities` must be at least as long as `names`: it is indexed without a check.
Inputs::Inputs(const std::vector<std::string>& names, std::vector<std::optional<FileIdentity>> identities)
    : names_(names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // try_emplace keeps the earlier entry: for a, b and a hard link to a, the map holds a at 0 and
    // b at 1.
    if (identities[i]) first_input_.try_emplace(*identities[i], i);
    if (names[i] == "-") ++stdin_count_;
  }
}

// The pointer leads into names_, so it must not outlive this object.
const std::string* Inputs::written_over_by(const std::string& target) const {
  const std::optional<FileIdentity> out = output_identity(target);
  if (!out) return nullptr;
  const auto found = first_input_.find(*out);
  return found == first_input_.end() ? nullptr : &names_[found->second];
}

}  // namespace qim::host
