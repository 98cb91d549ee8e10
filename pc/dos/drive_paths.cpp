// Containment: every path resolves inside the root (the notes in drive.h). Paths are parsed and their
// "." and ".." worked out on the DOS names; the host is then walked one component at a time from the
// root's descriptor with O_NOFOLLOW.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "pc/dos/drive_internal.h"

namespace qim::pc {

using namespace drive_detail;

// Turns the path a program gives into an open host directory, a directory plus a last name, or a
// full DOS path as text. Each resolver splits the path with parse and starts from the root or from
// cwd_. apply_components then works out the directory parts as text, and walk opens the result
// from the root down. canonical_name stops before walk, so it names paths the host need not have.
// Failures come back as a DosError beside an empty value.
DosResult<DosDrive::Parsed> DosDrive::parse(std::string_view path) const {
  if (!ready() || path.empty() || path.size() > kMaxPathChars) return {{}, DosError::PathNotFound};
  if (path.size() >= 2 && path[1] == ':') {
    if (upper(path[0]) != 'C') return {{}, DosError::PathNotFound};
    path.remove_prefix(2);
  }
  Parsed p;
  p.absolute = !path.empty() && is_separator(path.front());
  if (p.absolute) path.remove_prefix(1);
  while (!path.empty()) {
    const size_t sep =
        static_cast<size_t>(std::find_if(path.begin(), path.end(), is_separator) - path.begin());
    const std::string_view part = path.substr(0, sep);
    if (part.empty()) return {{}, DosError::PathNotFound};
    p.parts.emplace_back(part);
    if (sep == path.size()) break;
    path.remove_prefix(sep + 1);
    if (path.empty()) return {{}, DosError::PathNotFound};  // a trailing separator
  }
  return {std::move(p), DosError::None};
}

// The length limit is checked on the joined names before the host is asked anything. Each
// component is then looked up in the descriptor opened for the one before it, so an empty list
// yields the root itself.
DosResult<DosDrive::Dir> DosDrive::walk(const std::vector<std::string>& dos_components) const {
  if (join(dos_components).size() > kMaxDirChars) return {{}, DosError::PathNotFound};
  Dir dir;
  dir.fd = DirFd(root_.get());
  for (const std::string& c : dos_components) {
    const std::optional<HostEntry> e = listings_->dirs.find(dir.fd.get(), c);
    if (!e || e->kind != HostEntry::Kind::Directory) return {{}, DosError::PathNotFound};
    // Opened by the host's own spelling, which may differ in case from c. With O_DIRECTORY and
    // O_NOFOLLOW, a link put in its place since the lookup fails to open.
    UniqueFd next(openat(dir.fd.get(), e->host.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!next.valid() || fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode))
      return {{}, DosError::PathNotFound};
    dir.fd = std::move(next);
    dir.dos.push_back(c);
  }
  return {std::move(dir), DosError::None};
}

namespace drive_detail {

// Applies directory components to a DOS path: "." stays, ".." goes up and stops at the root.
bool apply_components(std::vector<std::string>& dos, const std::vector<std::string>& parts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so \..\..\A comes out as A.
      if (!dos.empty()) dos.pop_back();
      continue;
    }
    const std::optional<std::string> name = program_name(part);
    if (!name || device_of(*name) != DosDevice::None) return false;
    dos.push_back(upper(*name));
  }
  return true;
}

}  // namespace drive_detail

DosResult<DosDrive::Dir> DosDrive::resolve_dir(std::string_view path) const {
  DosResult<Parsed> p = parse(path);
  if (!p.ok()) return {{}, p.error};
  std::vector<std::string> dos = p.value.absolute ? std::vector<std::string>{} : cwd_;
  if (!apply_components(dos, p.value.parts, p.value.parts.size())) return {{}, DosError::PathNotFound};
  return walk(dos);
}

DosResult<DosDrive::Leaf> DosDrive::resolve_leaf(std::string_view path, LeafUse use) const {
  // A bad last name is a missing file to a lookup, but a bad path to the other uses.
  const DosError bad_leaf = use == LeafUse::Lookup ? DosError::FileNotFound : DosError::PathNotFound;
  DosResult<Parsed> p = parse(path);
  if (!p.ok()) return {{}, p.error};
  const std::vector<std::string>& parts = p.value.parts;
  if (parts.empty()) return {{}, bad_leaf};
  std::vector<std::string> dos = p.value.absolute ? std::vector<std::string>{} : cwd_;
  // The last part is left out here. The check for no parts above keeps the subtraction from
  // wrapping round.
  if (!apply_components(dos, parts, parts.size() - 1)) return {{}, DosError::PathNotFound};
  DosResult<Dir> dir = walk(dos);
  if (!dir.ok()) return {{}, dir.error};
  const std::optional<std::string> name = program_name(parts.back());
  if (!name || *name == "." || *name == "..") return {{}, bad_leaf};
  Leaf leaf;
  leaf.parent = std::move(dir.value);
  leaf.spelled = std::string(*name);
  leaf.dos = upper(*name);
  leaf.device = device_of(*name);
  // An empty entry is no error: the parent exists but DOS sees no such name in it. For a device
  // the directory is not searched.
  if (leaf.device == DosDevice::None) leaf.entry = listings_->dirs.find(leaf.parent.fd.get(), leaf.dos);
  return {std::move(leaf), DosError::None};
}

DosResult<std::string> DosDrive::canonical_name(std::string_view path) const {
  DosResult<Parsed> p = parse(path);
  if (!p.ok()) return {{}, p.error};
  const std::vector<std::string>& parts = p.value.parts;
  std::vector<std::string> dos = p.value.absolute ? std::vector<std::string>{} : cwd_;
  // "C:" and "C:\" have no parts and name a directory, which also keeps the subtraction below from
  // wrapping.
  const bool ends_in_directory = parts.empty() || parts.back() == "." || parts.back() == "..";
  const size_t directories = ends_in_directory ? parts.size() : parts.size() - 1;
  // The limit covers the directories only, as the last name is added afterwards.
  if (!apply_components(dos, parts, directories) || join(dos).size() > kMaxDirChars) {
    return {{}, DosError::PathNotFound};
  }
  if (!ends_in_directory) {
    const std::string& last = parts.back();
    // Wildcards are taken apart first, since program_name refuses both characters.
    if (last.find_first_of("*?") != std::string::npos) {
      const std::optional<Fcb> pattern = fcb_pattern(last);
      if (!pattern) return {{}, DosError::FileNotFound};
      auto field = [&](size_t at, size_t width) {
        std::string_view f(pattern->data() + at, width);
        // For a field of blanks only, npos + 1 wraps to 0 and the result is empty; "AB" and six
        // blanks gives 1 + 1 = 2 characters.
        return std::string(f.substr(0, f.find_last_not_of(' ') + 1));
      };
      const std::string base = field(0, 8);
      const std::string ext = field(8, 3);
      dos.push_back(ext.empty() ? base : base + "." + ext);
    } else {
      const std::optional<std::string> name = program_name(last);
      if (!name) return {{}, DosError::FileNotFound};
      // A device drops its directories and extension, and takes a forward slash after the drive.
      if (device_of(*name) != DosDevice::None)
        return {"C:/" + upper(name->substr(0, name->find('.'))), DosError::None};
      dos.push_back(upper(*name));
    }
  }
  return {"C:\\" + join(dos), DosError::None};
}

}  // namespace qim::pc
