/*
 * Carries out DOS file and directory requests on a host directory that serves as drive C:. A DOS
 * path is first resolved to an open descriptor of its host directory plus the matching entry, and
 * the host calls then work relative to that descriptor. Methods that add, remove or rename an
 * entry afterwards make the shared listing cache forget the directories touched, or later lookups
 * would see old names. The read-only attribute follows the host's owner write permission, while
 * the attribute bits as given are stored with the file. Temporaries stay on a list until they are
 * deleted or renamed, and the destructor removes the rest.
 */
#include "pc/dos/drive.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/dos/drive_internal.h"

namespace qim::pc {

using namespace drive_detail;

namespace {

// Only ENOENT counts as a missing file; every other host error, such as a permission or a
// descriptor limit, reaches the program as AccessDenied.
DosError open_error(int err) {
  return err == ENOENT ? DosError::FileNotFound : DosError::AccessDenied;
}

}  // namespace

// Closes the descriptor held so far, then takes the other's and leaves -1 there, so that one
// object alone closes it. Without the self test, a self-move would keep the number of a descriptor
// just closed.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- the drive ---------------------------------------------------------------------------------------

// The temporary files made by 5Ah that are still temporaries, each known by its directory, its host
// name and its identity, so that only the file made is ever removed.
struct DosDrive::Temporaries {
  // One temporary. Device and inode say which file it is even when its name has since passed to
  // another; the directory descriptor still leads there if the directory itself was moved.
  struct Kept {
    UniqueFd dir;      // O_PATH descriptor of its directory
    std::string host;  // its name there
    dev_t device{};
    ino_t inode{};
    int ticket{-1};  // the watcher's, or -1
  };
  std::vector<Kept> kept;
  // Goes up with every name tried, successful or not, so a search resumes after the last name. As
  // eight hex digits, 26 gives 0000001A.$$$.
  uint32_t next_name{0};
};

namespace {

// Where a directory descriptor is on the host, for a watcher that removes files by path; "" when the
// system does not tell.
std::string host_path_of(int dir_fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
  std::string path(4096, '\0');
  const ssize_t n = readlink(link, path.data(), path.size());
  // readlink neither ends the text with a zero nor reports a cut: a result that fills the whole
  // buffer may be incomplete, so it counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace

DosDrive::DosDrive(const std::filesystem::path& host_root)
    : listings_(std::make_unique<Listings>()), temporaries_(std::make_unique<Temporaries>()) {
  // A failure here does not throw: the object exists with an invalid root, and the reason is kept
  // as text in problem_.
  root_ = UniqueFd(::open(host_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_.valid()) problem_ = "cannot use " + host_root.string() + " as drive C: " + std::strerror(errno);
  listings_->dirs.know_root(root_.get());
}

// However the session ends, the temporaries it leaves go with it.
DosDrive::~DosDrive() {
  for (const Temporaries::Kept& t : temporaries_->kept) {
    // The name is looked up afresh, without following a link, because the program may have deleted
    // the file and made another of the same name.
    struct stat st {};
    if (fstatat(t.dir.get(), t.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == t.device &&
        st.st_ino == t.inode) {
      unlinkat(t.dir.get(), t.host.c_str(), 0);
    }
    // The watcher's ticket is given back even if the file was no longer there to remove.
    if (t.ticket >= 0 && watch_.gone) watch_.gone(t.ticket);
  }
}

// Drops the temporary with this identity from the list, so that the destructor leaves it alone.
// Callers take the stat before they delete or rename, since the old name leads nowhere afterwards,
// and call this only once the host step has succeeded. The return after erase matters: the
// iterator is no longer valid.
void DosDrive::settle_temporary(const struct stat& st) {
  std::vector<Temporaries::Kept>& kept = temporaries_->kept;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->device != st.st_dev || it->inode != st.st_ino) continue;
    if (it->ticket >= 0 && watch_.gone) watch_.gone(it->ticket);
    kept.erase(it);
    return;
  }
}

// Tries successive names until the host creates one, then records the file for removal at the end
// of the session. The result carries the open file and the directory text as given with the new
// name joined to it.
DosResult<DosDrive::Temporary> DosDrive::create_temporary(std::string_view directory, uint8_t attributes) {
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return {{}, DosError::AccessDenied};
  // "PICS\" is the directory PICS; "\", "C:\" and "C:" stay as they are; "" is the current one.
  std::string_view dir = directory;
  if (dir.size() > 1 && is_separator(dir.back()) && dir[dir.size() - 2] != ':') dir.remove_suffix(1);
  DosResult<Dir> d = resolve_dir(dir.empty() ? std::string_view(".") : dir);
  if (!d.ok()) return {{}, d.error};
  const int dir_fd = d.value.fd.get();
  // The list needs a directory descriptor that outlives this call; the one in d is closed on
  // return.
  UniqueFd own_dir(openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!own_dir.valid()) return {{}, DosError::AccessDenied};
  const std::string where = host_path_of(own_dir.get());
  for (unsigned tries = 0; tries <= 0xFFFF; ++tries) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "%08X.$$$", static_cast<unsigned>(temporaries_->next_name++));
    if (listings_->dirs.find(dir_fd, leaf)) continue;  // a twin in another case holds the name too
    // The watcher hears of the file before it exists, so that no moment has it made and unknown.
    const int ticket = watch_.made && !where.empty() ? watch_.made(where + "/" + leaf) : -1;
    // O_EXCL makes the test for the name and the creation one step, so a file that appeared after
    // the lookup is never opened by mistake; EEXIST just leads to the next name.
    UniqueFd fd(openat(dir_fd, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Saved at once, because the calls that follow may change errno.
    const int err = errno;
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
      // Each try has its own ticket, so a failed one must give it back before the next name is
      // tried.
      if (ticket >= 0 && watch_.gone) watch_.gone(ticket);
      if (err == EEXIST) continue;
      return {{}, DosError::AccessDenied};
    }
    listings_->dirs.forget(dir_fd);
    temporaries_->kept.push_back({std::move(own_dir), leaf, st.st_dev, st.st_ino, ticket});
    store_bits(fd.get(), attributes, false);
    // Takes away all write permission: mode 0644 becomes 0444. The descriptor already open keeps
    // its write access, so the program can still fill its new read-only file.
    if ((attributes & kAttrReadOnly) != 0) fchmod(fd.get(), st.st_mode & 07555);
    Temporary t;
    t.opened.fd = std::move(fd);
    t.name = std::string(directory);
    // "PICS" gets a backslash before the name, while "C:" and an empty directory do not: a
    // backslash there would turn a path relative to the current directory into one from the root.
    if (!t.name.empty() && !is_separator(t.name.back()) && t.name.back() != ':') t.name += '\\';
    t.name += leaf;
    return {std::move(t), DosError::None};
  }
  return {{}, DosError::AccessDenied};
}

DosResult<DosOpened> DosDrive::open(std::string_view path, OpenAccess access) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Lookup);
  if (!r.ok()) return {{}, r.error};
  Leaf& leaf = r.value;
  // A device name succeeds without a host file: the descriptor stays invalid and the device field
  // tells the caller what was opened.
  if (leaf.device != DosDevice::None) return {DosOpened{UniqueFd{}, leaf.device}, DosError::None};
  if (!leaf.entry || leaf.entry->kind == HostEntry::Kind::Other) return {{}, DosError::FileNotFound};
  if (leaf.entry->kind == HostEntry::Kind::Directory) return {{}, DosError::AccessDenied};
  const int mode = access == OpenAccess::Read ? O_RDONLY : access == OpenAccess::Write ? O_WRONLY : O_RDWR;
  // The entry may have been exchanged on the host since the lookup. O_NOFOLLOW refuses a link,
  // O_NONBLOCK keeps a pipe from hanging the open, and the fstat below judges the file actually
  // opened.
  UniqueFd fd(openat(leaf.parent.fd.get(), leaf.entry->host.c_str(),
                     mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return {{}, open_error(errno)};
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {{}, DosError::AccessDenied};
  // The permission bit is tested explicitly because a host user with root rights can open a
  // read-only file for writing.
  if (access != OpenAccess::Read && (st.st_mode & S_IWUSR) == 0) return {{}, DosError::AccessDenied};
  return {DosOpened{std::move(fd), DosDevice::None}, DosError::None};
}

// Cuts an existing file to length 0 or makes a new one. must_be_new is decided by the resolved
// entry, so a file whose host name differs only in case also gives FileExists.
DosResult<DosOpened> DosDrive::create(std::string_view path, uint8_t attributes, bool must_be_new) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Make);
  if (!r.ok()) return {{}, r.error};
  Leaf& leaf = r.value;
  if (leaf.device != DosDevice::None) return {DosOpened{UniqueFd{}, leaf.device}, DosError::None};
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return {{}, DosError::AccessDenied};
  const int dir_fd = leaf.parent.fd.get();
  UniqueFd fd;
  if (leaf.entry) {
    if (must_be_new) return {{}, DosError::FileExists};
    if (leaf.entry->kind != HostEntry::Kind::File) return {{}, DosError::AccessDenied};
    // Must come before the open: O_TRUNC would empty a read-only file for a root user before any
    // later test could refuse it.
    struct stat st {};
    if (fstatat(dir_fd, leaf.entry->host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0) {
      return {{}, DosError::AccessDenied};
    }
    fd = UniqueFd(
        openat(dir_fd, leaf.entry->host.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  } else {
    // With O_EXCL, a file that appeared since the lookup makes the call fail rather than lose its
    // contents.
    fd = UniqueFd(
        openat(dir_fd, leaf.spelled.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    listings_->dirs.forget(dir_fd);
  }
  if (!fd.valid()) return {{}, DosError::AccessDenied};  // also a full directory, as DOS reports it
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {{}, DosError::AccessDenied};
  store_bits(fd.get(), attributes, false);
  if ((attributes & kAttrReadOnly) != 0) fchmod(fd.get(), st.st_mode & 07555);
  return {DosOpened{std::move(fd), DosDevice::None}, DosError::None};
}

DosError DosDrive::remove(std::string_view path) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Lookup);
  if (!r.ok()) return r.error;
  const Leaf& leaf = r.value;
  if (leaf.device != DosDevice::None) return DosError::AccessDenied;
  if (!leaf.entry || leaf.entry->kind == HostEntry::Kind::Other) return DosError::FileNotFound;
  if (leaf.entry->kind == HostEntry::Kind::Directory) return DosError::AccessDenied;
  struct stat st {};
  const int dir_fd = leaf.parent.fd.get();
  if (fstatat(dir_fd, leaf.entry->host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DosError::FileNotFound;
  // The host lets a file be deleted by the rights of its directory, whatever the file's own mode,
  // so the DOS read-only rule has to be enforced here.
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return DosError::AccessDenied;
  const int rc = unlinkat(dir_fd, leaf.entry->host.c_str(), 0);
  const int err = errno;
  listings_->dirs.forget(dir_fd);
  if (rc != 0) return open_error(err);
  settle_temporary(st);
  return DosError::None;
}

namespace {

// True when inner is outer or lies below it: {PICS} holds {PICS, OLD} and {PICS}, but not {WORK}.
// The size test comes first because std::equal would otherwise read past a shorter inner.
bool holds(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

// Moves or renames a file or directory. An entry already at the new name is refused, except when
// it is the source itself under another spelling, or when Existing::Replace is given and both are
// files.
DosError DosDrive::rename(std::string_view from, std::string_view to, Existing existing) {
  DosResult<Leaf> a = resolve_leaf(from, LeafUse::Lookup);
  if (!a.ok()) return a.error;
  if (a.value.device != DosDevice::None) return DosError::AccessDenied;
  if (!a.value.entry || a.value.entry->kind == HostEntry::Kind::Other) return DosError::FileNotFound;
  DosResult<Leaf> b = resolve_leaf(to, LeafUse::Make);
  if (!b.ok()) return b.error;
  if (b.value.device != DosDevice::None) return DosError::AccessDenied;
  const int from_dir = a.value.parent.fd.get();
  const int to_dir = b.value.parent.fd.get();
  const bool case_change =
      b.value.entry && b.value.parent.dos == a.value.parent.dos && b.value.entry->host == a.value.entry->host;
  // What replaces a file must be a file, and what is replaced a plain file that DOS could delete.
  const bool replace = existing == Existing::Replace && b.value.entry && !case_change &&
                       a.value.entry->kind == HostEntry::Kind::File &&
                       b.value.entry->kind == HostEntry::Kind::File;
  if (replace) {
    struct stat st {};
    if (fstatat(to_dir, b.value.entry->host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0) {
      return DosError::AccessDenied;
    }
  } else if (b.value.entry && !case_change) {
    return DosError::AccessDenied;
  }
  // cwd_ holds names, not a descriptor, so moving the current directory or one above it would
  // leave cwd_ pointing at a path that is gone.
  if (a.value.entry->kind == HostEntry::Kind::Directory) {
    std::vector<std::string> moved = a.value.parent.dos;
    moved.push_back(a.value.dos);
    if (holds(moved, cwd_)) return DosError::AccessDenied;
    std::vector<std::string> target = b.value.parent.dos;
    target.push_back(b.value.dos);
    if (join(target).size() > kMaxDirChars) return DosError::PathNotFound;
  }
  struct stat moved {};
  const bool known = fstatat(from_dir, a.value.entry->host.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0;
  // A replacement lands on the host name DOS sees, so that its twins keep theirs; one rename step puts
  // the new file in place of the old.
  const std::string& onto = replace ? b.value.entry->host : b.value.spelled;
  // RENAME_NOREPLACE catches a target that appeared after the lookup. A change of case goes
  // without it, since the new spelling may equal the host name, and the flag would then give
  // EEXIST.
  const unsigned flags = case_change || replace ? 0 : RENAME_NOREPLACE;
  const int rc = renameat2(from_dir, a.value.entry->host.c_str(), to_dir, onto.c_str(), flags);
  listings_->dirs.forget(from_dir);
  listings_->dirs.forget(to_dir);
  if (rc != 0) return DosError::AccessDenied;
  if (known) settle_temporary(moved);
  return DosError::None;
}

DosError DosDrive::make_directory(std::string_view path) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Make);
  if (!r.ok()) return r.error;
  const Leaf& leaf = r.value;
  if (leaf.device != DosDevice::None || leaf.entry) return DosError::AccessDenied;
  std::vector<std::string> made = leaf.parent.dos;
  made.push_back(leaf.dos);
  if (join(made).size() > kMaxDirChars) return DosError::PathNotFound;
  const int rc = mkdirat(leaf.parent.fd.get(), leaf.spelled.c_str(), 0777);
  listings_->dirs.forget(leaf.parent.fd.get());
  return rc == 0 ? DosError::None : DosError::AccessDenied;
}

DosError DosDrive::remove_directory(std::string_view path) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Make);
  if (!r.ok()) return r.error;
  const Leaf& leaf = r.value;
  if (!leaf.entry || leaf.entry->kind != HostEntry::Kind::Directory) return DosError::PathNotFound;
  std::vector<std::string> gone = leaf.parent.dos;
  gone.push_back(leaf.dos);
  // Tested before the host call to give the proper code: with PICS\OLD current, removing PICS
  // would otherwise end as AccessDenied for not being empty.
  if (holds(gone, cwd_)) return DosError::CurrentDirectory;
  // Invisible host entries keep a directory from being empty, as they should.
  const int rc = unlinkat(leaf.parent.fd.get(), leaf.entry->host.c_str(), AT_REMOVEDIR);
  listings_->dirs.forget(leaf.parent.fd.get());
  return rc == 0 ? DosError::None : DosError::AccessDenied;
}

DosError DosDrive::change_directory(std::string_view path) {
  DosResult<Dir> d = resolve_dir(path);
  if (!d.ok()) return d.error;
  // Replaced only after the path has resolved, so a failed change keeps the old directory.
  cwd_ = std::move(d.value.dos);
  return DosError::None;
}

std::string DosDrive::current_directory() const {
  return join(cwd_);
}

DosResult<uint8_t> DosDrive::attributes(std::string_view path) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Lookup);
  if (!r.ok()) return {0, r.error};
  const Leaf& leaf = r.value;
  if (leaf.device != DosDevice::None || !leaf.entry || leaf.entry->kind == HostEntry::Kind::Other) {
    return {0, DosError::FileNotFound};
  }
  const std::optional<DosDirEntry> e = listings_->dirs.describe(leaf.parent.fd.get(), *leaf.entry);
  if (!e) return {0, DosError::FileNotFound};
  return {e->attributes, DosError::None};
}

DosError DosDrive::set_attributes(std::string_view path, uint8_t attributes) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Lookup);
  if (!r.ok()) return r.error;
  const Leaf& leaf = r.value;
  if (leaf.device != DosDevice::None || !leaf.entry || leaf.entry->kind == HostEntry::Kind::Other) {
    return DosError::FileNotFound;
  }
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return DosError::AccessDenied;
  UniqueFd fd = open_for_attributes(leaf.parent.fd.get(), leaf.entry->host);
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return DosError::AccessDenied;
  // A directory only has its bits stored; its host mode stays, so read-only does not block changes
  // inside it.
  if (S_ISDIR(st.st_mode)) {
    store_bits(fd.get(), attributes, true);
    return DosError::None;
  }
  if (!S_ISREG(st.st_mode)) return DosError::AccessDenied;
  // The extended attribute first, while a user without root can still write it.
  const bool read_only = (attributes & kAttrReadOnly) != 0;
  // Clearing read-only gives the owner write permission first, 0444 becoming 0644, so that the
  // bits can then be stored.
  if (!read_only) fchmod(fd.get(), (st.st_mode & 07777) | S_IWUSR);
  store_bits(fd.get(), attributes, false);
  if (read_only) fchmod(fd.get(), st.st_mode & 07555);
  return DosError::None;
}

// Returns the whole result of a search at once. All components but the last must name directories;
// the last is the pattern. A pattern that matches nothing gives an empty list without an error.
DosResult<std::vector<DosDirEntry>> DosDrive::find(std::string_view pattern, uint8_t attribute_mask) {
  DosResult<Parsed> p = parse(pattern);
  if (!p.ok()) return {{}, p.error};
  const std::vector<std::string>& parts = p.value.parts;
  if (parts.empty()) return {{}, DosError::FileNotFound};
  std::vector<std::string> dos = p.value.absolute ? std::vector<std::string>{} : cwd_;
  if (!apply_components(dos, parts, parts.size() - 1)) return {{}, DosError::PathNotFound};
  DosResult<Dir> dir = walk(dos);
  if (!dir.ok()) return {{}, dir.error};
  const std::optional<Fcb> want = fcb_pattern(parts.back());
  if (!want) return {{}, DosError::FileNotFound};
  std::vector<DosDirEntry> found;
  if (attribute_mask == kAttrVolume) return {std::move(found), DosError::None};  // this drive has no label
  const int dir_fd = dir.value.fd.get();
  // The dot entries are made up here, for subdirectories only, as a DOS root has none. Both carry
  // the time of the directory searched.
  if (!dir.value.dos.empty() && (attribute_mask & kAttrDirectory) != 0) {
    struct stat st {};
    fstat(dir_fd, &st);
    for (const char* dots : {".", ".."}) {
      if (!fcb_match(*want, fcb_of(dots))) continue;
      DosDirEntry e;
      e.name = dots;
      e.attributes = kAttrDirectory;
      std::tie(e.time, e.date) = dos_time_date(st.st_mtim);
      found.push_back(std::move(e));
    }
  }
  // Hidden, system and directory entries appear only if the mask names each such bit they have: a
  // hidden directory needs both. Read-only and archive never exclude an entry.
  const uint8_t exclusive = kAttrHidden | kAttrSystem | kAttrDirectory;
  for (const HostEntry& h : listings_->dirs.matching(dir_fd, *want)) {
    if (h.kind == HostEntry::Kind::Other) continue;
    std::optional<DosDirEntry> e = listings_->dirs.describe(dir_fd, h);
    if (!e || (e->attributes & exclusive & ~attribute_mask) != 0) continue;
    found.push_back(std::move(*e));
  }
  return {std::move(found), DosError::None};
}

DosFreeSpace DosDrive::free_space() const {
  DosFreeSpace f;
  f.bytes_per_sector = 512;
  struct statvfs vfs {};
  if (!ready() || fstatvfs(root_.get(), &vfs) != 0) {
    f.sectors_per_cluster = 1;
    return f;
  }
  const uint64_t total = uint64_t{vfs.f_blocks} * vfs.f_frsize;
  const uint64_t avail = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  // Sectors per cluster double until the cluster count fits 16 bits, up to 64. For 1 GiB, 32 would
  // give 65536 clusters, one too many, so 64 is used with 32768 clusters.
  uint16_t spc = 1;
  while (spc < 64 && total / (uint64_t{512} * spc) > 0xFFFF) spc = static_cast<uint16_t>(spc * 2);
  const uint64_t cluster = uint64_t{512} * spc;
  f.sectors_per_cluster = spc;
  // Larger disks are capped at 65535 clusters of 32 KiB, just under 2 GiB. Free space is capped by
  // the total, so it never exceeds it.
  f.total_clusters = static_cast<uint16_t>(std::min<uint64_t>(total / cluster, 0xFFFF));
  f.free_clusters = static_cast<uint16_t>(std::min<uint64_t>(avail / cluster, f.total_clusters));
  return f;
}

uint8_t DosDrive::attributes_of_open(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return kAttrArchive;
  return attributes_of(st.st_mode, stored_bits(fd));
}

void DosDrive::mark_archive(int fd) {
  const std::optional<uint8_t> stored = stored_bits(fd);
  // Writes only when bits are stored and archive is missing among them; the other bits are kept.
  if (stored && (*stored & kAttrArchive) == 0)
    store_bits(fd, static_cast<uint8_t>(*stored | kAttrArchive), false);
}

}  // namespace qim::pc
