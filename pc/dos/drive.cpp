#include "pc/dos/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

namespace qim::pc {

namespace {

constexpr size_t kMaxPathChars = 127;  // the ASCIIZ path DOS takes is 128 bytes with its zero
constexpr size_t kMaxDirChars = 63;    // function 47h's 64-byte buffer, with its zero
constexpr const char* kAttrXattr = "user.dos.attrib";
constexpr uint8_t kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_dos_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// A host entry's name when it is exactly a valid 8.3 name, else nothing.
std::optional<std::string_view> valid_83(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (dot != std::string_view::npos && ext.empty()) return std::nullopt;
  for (char c : base) {
    if (!is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  for (char c : ext) {
    if (!is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return name;
}

// A name that a program gives, as DOS takes it: without a trailing dot, the base cut to 8 characters
// and the extension to 3 ("ABCDEFGHIJKL.PCX" is ABCDEFGH.PCX, "NOTE.TEXT" is NOTE.TEX). What is cut
// must be made of valid characters too, and a second dot, an empty base or a dot with nothing after it
// is no name at all. "." and ".." stay as they are.
std::optional<std::string> program_name(std::string_view name) {
  if (name == "." || name == "..") return std::string(name);
  if (name.size() >= 2 && name.back() == '.') name.remove_suffix(1);
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || (dot != std::string_view::npos && ext.empty())) return std::nullopt;
  for (std::string_view part : {base, ext}) {
    for (char c : part) {
      if (!is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  std::string out(base.substr(0, 8));
  if (!ext.empty()) {
    out.push_back('.');
    out.append(ext.substr(0, 3));
  }
  return out;
}

DosDevice device_of(std::string_view name) {
  const std::string_view raw = name.substr(0, name.find('.'));
  if (raw.size() != 3 && raw.size() != 4) return DosDevice::None;
  std::array<char, 4> b{};
  for (size_t i = 0; i < raw.size() && i < b.size(); ++i) b[i] = upper(raw[i]);
  const std::string_view base(b.data(), raw.size());
  if (base == "CON") return DosDevice::Con;
  if (base == "NUL") return DosDevice::Nul;
  if (base == "AUX") return DosDevice::Aux;
  if (base == "PRN") return DosDevice::Prn;
  if (base.size() == 4 && base.starts_with("COM") && base[3] >= '1' && base[3] <= '4') return DosDevice::Com;
  if (base.size() == 4 && base.starts_with("LPT") && base[3] >= '1' && base[3] <= '3') return DosDevice::Lpt;
  return DosDevice::None;
}

// The 11-character form in which DOS compares names: base blank-padded to 8, extension to 3.
using Fcb = std::array<char, 11>;

// Of a valid 8.3 name, in either case.
Fcb fcb_of(std::string_view name) {
  Fcb f;
  f.fill(' ');
  // Each part is cut to its field here rather than trusted to the callers' check of the name.
  auto copy_upper = [&](std::string_view part, size_t at, size_t field) {
    for (size_t i = 0; i < part.size() && i < field; ++i) f[at + i] = upper(part[i]);
  };
  if (name == "." || name == "..") {
    copy_upper(name, 0, 8);
    return f;
  }
  const size_t dot = name.find('.');
  copy_upper(name.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) copy_upper(name.substr(dot + 1), 8, 3);
  return f;
}

// A search pattern in the 11-character form: '*' fills the rest of its field with '?', and '?' matches
// any character, the padding blank included ("A?.QIM" finds A.QIM as DOS does).
// A base longer than 8 or an extension longer than 3 is cut, as in a name ("ABCDEFGHIJ*.PCX" looks for
// ABCDEFGH.PCX).
std::optional<Fcb> fcb_pattern(std::string_view pattern) {
  const size_t dot = pattern.find('.');
  std::string_view base = pattern.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
  for (std::string_view part : {base, ext}) {
    for (char c : part) {
      if (c != '*' && c != '?' && !is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  base = base.substr(0, 8);
  ext = ext.substr(0, 3);
  Fcb f;
  f.fill(' ');
  auto field = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '*') {
        std::fill(f.begin() + static_cast<ptrdiff_t>(at + i), f.begin() + static_cast<ptrdiff_t>(at + width),
                  '?');
        return;
      }
      f[at + i] = upper(c);
    }
  };
  field(base, 0, 8);
  field(ext, 8, 3);
  return f;
}

bool fcb_match(const Fcb& pattern, const Fcb& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) {
    if (!s.empty()) s += '\\';
    s += p;
  }
  return s;
}

// The stored hidden, system and archive bits, or nothing when the entry has none stored.
std::optional<uint8_t> stored_bits(int fd) {
  uint8_t b = 0;
  if (fgetxattr(fd, kAttrXattr, &b, 1) != 1) return std::nullopt;
  return static_cast<uint8_t>(b & kXattrBits);
}

// Keeps hidden, system and archive; the default (archive for a file, nothing for a directory) is kept
// by having no extended attribute at all, so files DOS never marked stay untouched on the host.
void store_bits(int fd, uint8_t attributes, bool directory) {
  const uint8_t bits = attributes & kXattrBits;
  const uint8_t plain = directory ? 0 : kAttrArchive;
  if (bits == plain) {
    fremovexattr(fd, kAttrXattr);
  } else {
    fsetxattr(fd, kAttrXattr, &bits, 1, 0);  // a host without extended attributes loses them
  }
}

uint8_t attributes_of(const struct stat& st, std::optional<uint8_t> stored) {
  if (S_ISDIR(st.st_mode)) return static_cast<uint8_t>(kAttrDirectory | stored.value_or(0));
  uint8_t a = stored.value_or(kAttrArchive);
  if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  return a;
}

DosError open_error(int err) {
  return err == ENOENT ? DosError::FileNotFound : DosError::AccessDenied;
}

}  // namespace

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

std::pair<uint16_t, uint16_t> dos_time_date(const struct timespec& t) {
  struct tm tm {};
  const time_t secs = t.tv_sec;
  if (localtime_r(&secs, &tm) == nullptr || tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
  if (tm.tm_year > 207)
    return {static_cast<uint16_t>((23 << 11) | (59 << 5) | 29), (127 << 9) | (12 << 5) | 31};
  const auto time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

struct timespec host_time(uint16_t time, uint16_t date) {
  struct tm tm {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  struct timespec ts {};
  ts.tv_sec = mktime(&tm);
  return ts;
}

// ---- the host side of a directory ------------------------------------------------------------------

namespace {

struct HostEntry {
  enum class Kind { File, Directory, Other };
  std::string host;  // the name on the host
  std::string dos;   // the upper-case 8.3 name DOS sees
  Kind kind{Kind::Other};
};

// Of two host entries with one DOS name (twins, differing only in case), whether DOS sees `a` rather
// than `b`: the first in byte order. The upper-case spelling is the first of all the case forms of a
// name, so a lookup that finds it on the host needs no listing (DirListings::find).
bool sees_first(const HostEntry& a, const HostEntry& b) {
  return a.host < b.host;
}

}  // namespace

struct DosDrive::Parsed {
  bool absolute{false};
  std::vector<std::string> parts;  // as spelled
};

namespace {

// A directory's O_PATH descriptor: its own, or the root's, which the drive keeps open.
class DirFd {
 public:
  DirFd() = default;
  explicit DirFd(int borrowed) : fd_(borrowed) {}
  DirFd& operator=(UniqueFd&& own) {
    own_ = std::move(own);
    fd_ = own_.get();
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  UniqueFd own_;
  int fd_{-1};
};

}  // namespace

struct DosDrive::Dir {
  DirFd fd;                      // O_PATH descriptor of the directory
  std::vector<std::string> dos;  // its DOS path from the root
};

struct DosDrive::Leaf {
  Dir parent;
  std::string spelled;  // the last component as the program wrote it, without a trailing dot
  std::string dos;      // its upper-case form
  DosDevice device{DosDevice::None};
  std::optional<HostEntry> entry;  // the host entry DOS sees under that name
};

namespace {

// Calls fn(entry) for every host entry of a directory that has an 8.3 name, no device name, and a name
// that wanted(name) accepts.
template <class Wanted, class Fn>
void for_each_entry(int dir_fd, Wanted&& wanted, Fn&& fn) {
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (!valid_83(name) || !wanted(name) || device_of(name) != DosDevice::None) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    HostEntry h;
    h.host = name;
    h.dos = upper(name);
    h.kind = type == DT_REG   ? HostEntry::Kind::File
             : type == DT_DIR ? HostEntry::Kind::Directory
                              : HostEntry::Kind::Other;
    fn(std::move(h));
  }
  closedir(d);
}

// A descriptor for reading the extended attribute of an entry (an O_PATH one cannot).
UniqueFd open_for_attributes(int dir_fd, const std::string& host) {
  return UniqueFd(openat(dir_fd, host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// The name that an 11-character form without wildcards stands for: "QIM1    QIM" is QIM1.QIM.
std::string name_of(const Fcb& f) {
  auto field = [&](size_t at, size_t width) {
    const std::string_view part(f.data() + at, width);
    return part.substr(0, part.find_last_not_of(' ') + 1);
  };
  std::string name(field(0, 8));
  if (const std::string_view ext = field(8, 3); !ext.empty()) name.append(".").append(ext);
  return name;
}

// One host directory as DOS sees it, kept so that a name costs a search rather than a reading of the
// whole directory. A kept listing is used while the directory's change and modification times are the
// ones it was read at, and only when those times were already in the past by more than the file
// system's time granularity when the reading began: a change in the same tick as the listing would
// leave both times as they were, so such a listing serves the call that read it and no other.
class DirListings {
 public:
  // The entry DOS sees under an upper-case name: of host names equal but for case, the first in byte
  // order. The name in upper case is the first of all its case forms, so when the host has it, that is
  // the answer without reading the directory; any other spelling needs the listing.
  std::optional<HostEntry> find(int dir_fd, const std::string& dos) {
    struct stat st {};
    if (fstat(dir_fd, &st) != 0) return std::nullopt;
    if (const Listing* kept = still_good(st)) return search(kept->entries, dos);
    struct stat named {};
    if (fstatat(dir_fd, dos.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
      HostEntry h;
      h.host = dos;
      h.dos = dos;
      h.kind = S_ISREG(named.st_mode)   ? HostEntry::Kind::File
               : S_ISDIR(named.st_mode) ? HostEntry::Kind::Directory
                                        : HostEntry::Kind::Other;
      return h;
    }
    return search(read(dir_fd, st).entries, dos);
  }

  // The entries whose DOS names match a pattern, in DOS name order, each name once (links and the like
  // included, so that they hide a later host name as they do for a lookup).
  std::vector<HostEntry> matching(int dir_fd, const Fcb& pattern) {
    std::vector<HostEntry> found;
    if (std::find(pattern.begin(), pattern.end(), '?') == pattern.end()) {
      // No wildcard: one name, looked up as a name is.
      const std::string name = name_of(pattern);
      if (device_of(name) != DosDevice::None) return found;
      if (std::optional<HostEntry> h = find(dir_fd, name)) found.push_back(std::move(*h));
      return found;
    }
    struct stat st {};
    if (fstat(dir_fd, &st) != 0) return found;
    const Listing* kept = still_good(st);
    for (const HostEntry& h : kept != nullptr ? kept->entries : read(dir_fd, st).entries) {
      if (fcb_match(pattern, fcb_of(h.dos))) found.push_back(h);
    }
    return found;
  }

  // The bits of user.dos.attrib of the entry `host` that `st` describes, kept while its change time
  // stays the one they were read at: every change of the attribute (or of the mode, or of the file)
  // moves it, and the rule of the listings holds for a change in the same tick.
  std::optional<uint8_t> stored_bits_of(int dir_fd, const std::string& host, const struct stat& st) {
    const Key key{st.st_dev, st.st_ino};
    if (const auto it = bits_.find(key); it != bits_.end() && same_time(it->second.ctime, st.st_ctim))
      return it->second.stored;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::optional<uint8_t> stored;
    if (UniqueFd fd = open_for_attributes(dir_fd, host); fd.valid()) stored = stored_bits(fd.get());
    bits_.erase(key);
    if (settled(st.st_ctim, now)) {
      if (bits_.size() >= kMaxBits) bits_.clear();
      bits_.emplace(key, Bits{st.st_ctim, stored});
    }
    return stored;
  }

  // The drive has changed the directory itself: its listing is read again at the next look.
  void forget(int dir_fd) {
    struct stat st {};
    if (fstat(dir_fd, &st) == 0) kept_.erase({st.st_dev, st.st_ino});
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Listing {
    struct timespec mtime {};
    struct timespec ctime {};
    std::vector<HostEntry> entries;  // by DOS name, one per name: the first host name in byte order
  };
  struct Bits {
    struct timespec ctime {};
    std::optional<uint8_t> stored;
  };
  // A reading of many directories in turn keeps no more than this many listings, and attribute bits
  // of no more than this many files.
  static constexpr size_t kMaxKept = 16;
  static constexpr size_t kMaxBits = 65536;

  static bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  const Listing* still_good(const struct stat& st) const {
    const auto it = kept_.find({st.st_dev, st.st_ino});
    if (it == kept_.end() || !same_time(it->second.mtime, st.st_mtim) ||
        !same_time(it->second.ctime, st.st_ctim))
      return nullptr;
    return &it->second;
  }

  // How long after a change the directory's times may still come out the same. The host stamps
  // changes from its coarse clock, one tick behind the real time at most, cut to the granularity of
  // the file system, which the stamp itself tells: whole seconds (as two-second stamps are) have no
  // nanoseconds, ten-millisecond ones end in seven zeros.
  static int64_t settle_ns(const struct timespec& stamp) {
    struct timespec tick {};
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) tick.tv_nsec = 10'000'000;
    int64_t grain = 2'000'000'000;
    if (stamp.tv_nsec != 0) {
      grain = 1;
      for (long n = stamp.tv_nsec; n % 10 == 0; n /= 10) grain *= 10;
    }
    return int64_t{tick.tv_sec} * 1'000'000'000 + tick.tv_nsec + grain + 1'000'000;
  }

  static int64_t ns_of(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

  // A stamp taken before `now` by more than the time in which another change could get the same one.
  static bool settled(const struct timespec& stamp, const struct timespec& now) {
    return ns_of(now) - ns_of(stamp) > settle_ns(stamp);
  }

  // Reads the directory whose state before the reading `before` holds, and keeps the listing when it
  // can be trusted until the directory's times change.
  const Listing& read(int dir_fd, const struct stat& before) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    Listing l;
    l.mtime = before.st_mtim;
    l.ctime = before.st_ctim;
    for_each_entry(
        dir_fd, [](std::string_view) { return true; },
        [&](HostEntry&& h) { l.entries.push_back(std::move(h)); });
    std::sort(l.entries.begin(), l.entries.end(), [](const HostEntry& a, const HostEntry& b) {
      return a.dos != b.dos ? a.dos < b.dos : sees_first(a, b);
    });
    l.entries.erase(std::unique(l.entries.begin(), l.entries.end(),
                                [](const HostEntry& a, const HostEntry& b) { return a.dos == b.dos; }),
                    l.entries.end());
    struct stat after {};
    const bool unchanged =
        fstat(dir_fd, &after) == 0 && same_time(after.st_mtim, l.mtime) && same_time(after.st_ctim, l.ctime);
    const struct timespec& last_change = ns_of(l.ctime) > ns_of(l.mtime) ? l.ctime : l.mtime;
    const Key key{before.st_dev, before.st_ino};
    kept_.erase(key);
    if (!unchanged || !settled(last_change, now)) {
      passing_ = std::move(l);
      return passing_;
    }
    if (kept_.size() >= kMaxKept) kept_.clear();
    return kept_.emplace(key, std::move(l)).first->second;
  }

  static std::optional<HostEntry> search(const std::vector<HostEntry>& entries, const std::string& dos) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), dos,
                                     [](const HostEntry& e, const std::string& d) { return e.dos < d; });
    if (it == entries.end() || it->dos != dos) return std::nullopt;
    return *it;
  }

  std::map<Key, Listing> kept_;
  std::map<Key, Bits> bits_;
  Listing passing_;  // a listing too fresh to keep, for the call that read it
};

}  // namespace

struct DosDrive::Listings {
  DirListings dirs;
};

namespace {

std::optional<DosDirEntry> describe(DirListings& listings, int dir_fd, const HostEntry& h) {
  struct stat st {};
  if (fstatat(dir_fd, h.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
  const std::optional<uint8_t> stored = listings.stored_bits_of(dir_fd, h.host, st);
  DosDirEntry e;
  e.name = h.dos;
  e.attributes = attributes_of(st, stored);
  e.size_bytes = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(std::min<uint64_t>(st.st_size, 0xFFFFFFFFu));
  std::tie(e.time, e.date) = dos_time_date(st.st_mtim);
  return e;
}

}  // namespace

// ---- the drive ---------------------------------------------------------------------------------------

// The temporary files made by 5Ah that are still temporaries, each known by its directory, its host
// name and its identity, so that only the file made is ever removed.
struct DosDrive::Temporaries {
  struct Kept {
    UniqueFd dir;      // O_PATH descriptor of its directory
    std::string host;  // its name there
    dev_t device{};
    ino_t inode{};
    int ticket{-1};  // the watcher's, or -1
  };
  std::vector<Kept> kept;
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
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace

DosDrive::DosDrive(const std::filesystem::path& host_root)
    : listings_(std::make_unique<Listings>()), temporaries_(std::make_unique<Temporaries>()) {
  root_ = UniqueFd(::open(host_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_.valid()) problem_ = "cannot use " + host_root.string() + " as drive C: " + std::strerror(errno);
}

// However the session ends, the temporaries it leaves go with it.
DosDrive::~DosDrive() {
  for (const Temporaries::Kept& t : temporaries_->kept) {
    struct stat st {};
    if (fstatat(t.dir.get(), t.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == t.device &&
        st.st_ino == t.inode) {
      unlinkat(t.dir.get(), t.host.c_str(), 0);
    }
    if (t.ticket >= 0 && watch_.gone) watch_.gone(t.ticket);
  }
}

void DosDrive::settle_temporary(const struct stat& st) {
  std::vector<Temporaries::Kept>& kept = temporaries_->kept;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->device != st.st_dev || it->inode != st.st_ino) continue;
    if (it->ticket >= 0 && watch_.gone) watch_.gone(it->ticket);
    kept.erase(it);
    return;
  }
}

DosResult<DosDrive::Temporary> DosDrive::create_temporary(std::string_view directory, uint8_t attributes) {
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return {{}, DosError::AccessDenied};
  // "PICS\" is the directory PICS; "\", "C:\" and "C:" stay as they are; "" is the current one.
  std::string_view dir = directory;
  if (dir.size() > 1 && is_separator(dir.back()) && dir[dir.size() - 2] != ':') dir.remove_suffix(1);
  DosResult<Dir> d = resolve_dir(dir.empty() ? std::string_view(".") : dir);
  if (!d.ok()) return {{}, d.error};
  const int dir_fd = d.value.fd.get();
  UniqueFd own_dir(openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!own_dir.valid()) return {{}, DosError::AccessDenied};
  const std::string where = host_path_of(own_dir.get());
  for (unsigned tries = 0; tries <= 0xFFFF; ++tries) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "%08X.$$$", static_cast<unsigned>(temporaries_->next_name++));
    if (listings_->dirs.find(dir_fd, leaf)) continue;  // a twin in another case holds the name too
    // The watcher hears of the file before it exists, so that no moment has it made and unknown.
    const int ticket = watch_.made && !where.empty() ? watch_.made(where + "/" + leaf) : -1;
    UniqueFd fd(openat(dir_fd, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    const int err = errno;
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
      if (ticket >= 0 && watch_.gone) watch_.gone(ticket);
      if (err == EEXIST) continue;
      return {{}, DosError::AccessDenied};
    }
    listings_->dirs.forget(dir_fd);
    temporaries_->kept.push_back({std::move(own_dir), leaf, st.st_dev, st.st_ino, ticket});
    store_bits(fd.get(), attributes, false);
    if ((attributes & kAttrReadOnly) != 0) fchmod(fd.get(), st.st_mode & 07555);
    Temporary t;
    t.opened.fd = std::move(fd);
    t.name = std::string(directory);
    if (!t.name.empty() && !is_separator(t.name.back()) && t.name.back() != ':') t.name += '\\';
    t.name += leaf;
    return {std::move(t), DosError::None};
  }
  return {{}, DosError::AccessDenied};
}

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

DosResult<DosDrive::Dir> DosDrive::walk(const std::vector<std::string>& dos_components) const {
  if (join(dos_components).size() > kMaxDirChars) return {{}, DosError::PathNotFound};
  Dir dir;
  dir.fd = DirFd(root_.get());
  for (const std::string& c : dos_components) {
    const std::optional<HostEntry> e = listings_->dirs.find(dir.fd.get(), c);
    if (!e || e->kind != HostEntry::Kind::Directory) return {{}, DosError::PathNotFound};
    UniqueFd next(openat(dir.fd.get(), e->host.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!next.valid() || fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode))
      return {{}, DosError::PathNotFound};
    dir.fd = std::move(next);
    dir.dos.push_back(c);
  }
  return {std::move(dir), DosError::None};
}

namespace {

// Applies directory components to a DOS path: "." stays, ".." goes up and stops at the root.
bool apply_components(std::vector<std::string>& dos, const std::vector<std::string>& parts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!dos.empty()) dos.pop_back();
      continue;
    }
    const std::optional<std::string> name = program_name(part);
    if (!name || device_of(*name) != DosDevice::None) return false;
    dos.push_back(upper(*name));
  }
  return true;
}

}  // namespace

DosResult<DosDrive::Dir> DosDrive::resolve_dir(std::string_view path) const {
  DosResult<Parsed> p = parse(path);
  if (!p.ok()) return {{}, p.error};
  std::vector<std::string> dos = p.value.absolute ? std::vector<std::string>{} : cwd_;
  if (!apply_components(dos, p.value.parts, p.value.parts.size())) return {{}, DosError::PathNotFound};
  return walk(dos);
}

DosResult<DosDrive::Leaf> DosDrive::resolve_leaf(std::string_view path, LeafUse use) const {
  const DosError bad_leaf = use == LeafUse::Lookup ? DosError::FileNotFound : DosError::PathNotFound;
  DosResult<Parsed> p = parse(path);
  if (!p.ok()) return {{}, p.error};
  const std::vector<std::string>& parts = p.value.parts;
  if (parts.empty()) return {{}, bad_leaf};
  std::vector<std::string> dos = p.value.absolute ? std::vector<std::string>{} : cwd_;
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
  if (leaf.device == DosDevice::None) leaf.entry = listings_->dirs.find(leaf.parent.fd.get(), leaf.dos);
  return {std::move(leaf), DosError::None};
}

DosResult<DosOpened> DosDrive::open(std::string_view path, OpenAccess access) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Lookup);
  if (!r.ok()) return {{}, r.error};
  Leaf& leaf = r.value;
  if (leaf.device != DosDevice::None) return {DosOpened{UniqueFd{}, leaf.device}, DosError::None};
  if (!leaf.entry || leaf.entry->kind == HostEntry::Kind::Other) return {{}, DosError::FileNotFound};
  if (leaf.entry->kind == HostEntry::Kind::Directory) return {{}, DosError::AccessDenied};
  const int mode = access == OpenAccess::Read ? O_RDONLY : access == OpenAccess::Write ? O_WRONLY : O_RDWR;
  UniqueFd fd(openat(leaf.parent.fd.get(), leaf.entry->host.c_str(),
                     mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return {{}, open_error(errno)};
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {{}, DosError::AccessDenied};
  if (access != OpenAccess::Read && (st.st_mode & S_IWUSR) == 0) return {{}, DosError::AccessDenied};
  return {DosOpened{std::move(fd), DosDevice::None}, DosError::None};
}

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
    struct stat st {};
    if (fstatat(dir_fd, leaf.entry->host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0) {
      return {{}, DosError::AccessDenied};
    }
    fd = UniqueFd(
        openat(dir_fd, leaf.entry->host.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  } else {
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
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return DosError::AccessDenied;
  const int rc = unlinkat(dir_fd, leaf.entry->host.c_str(), 0);
  const int err = errno;
  listings_->dirs.forget(dir_fd);
  if (rc != 0) return open_error(err);
  settle_temporary(st);
  return DosError::None;
}

namespace {

bool holds(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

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
  if (holds(gone, cwd_)) return DosError::CurrentDirectory;
  // Invisible host entries keep a directory from being empty, as they should.
  const int rc = unlinkat(leaf.parent.fd.get(), leaf.entry->host.c_str(), AT_REMOVEDIR);
  listings_->dirs.forget(leaf.parent.fd.get());
  return rc == 0 ? DosError::None : DosError::AccessDenied;
}

DosError DosDrive::change_directory(std::string_view path) {
  DosResult<Dir> d = resolve_dir(path);
  if (!d.ok()) return d.error;
  cwd_ = std::move(d.value.dos);
  return DosError::None;
}

std::string DosDrive::current_directory() const {
  return join(cwd_);
}

DosResult<std::string> DosDrive::canonical_name(std::string_view path) const {
  DosResult<Parsed> p = parse(path);
  if (!p.ok()) return {{}, p.error};
  const std::vector<std::string>& parts = p.value.parts;
  std::vector<std::string> dos = p.value.absolute ? std::vector<std::string>{} : cwd_;
  const bool ends_in_directory = parts.empty() || parts.back() == "." || parts.back() == "..";
  const size_t directories = ends_in_directory ? parts.size() : parts.size() - 1;
  if (!apply_components(dos, parts, directories) || join(dos).size() > kMaxDirChars) {
    return {{}, DosError::PathNotFound};
  }
  if (!ends_in_directory) {
    const std::string& last = parts.back();
    if (last.find_first_of("*?") != std::string::npos) {
      const std::optional<Fcb> pattern = fcb_pattern(last);
      if (!pattern) return {{}, DosError::FileNotFound};
      auto field = [&](size_t at, size_t width) {
        std::string_view f(pattern->data() + at, width);
        return std::string(f.substr(0, f.find_last_not_of(' ') + 1));
      };
      const std::string base = field(0, 8);
      const std::string ext = field(8, 3);
      dos.push_back(ext.empty() ? base : base + "." + ext);
    } else {
      const std::optional<std::string> name = program_name(last);
      if (!name) return {{}, DosError::FileNotFound};
      if (device_of(*name) != DosDevice::None)
        return {"C:/" + upper(name->substr(0, name->find('.'))), DosError::None};
      dos.push_back(upper(*name));
    }
  }
  return {"C:\\" + join(dos), DosError::None};
}

DosResult<uint8_t> DosDrive::attributes(std::string_view path) {
  DosResult<Leaf> r = resolve_leaf(path, LeafUse::Lookup);
  if (!r.ok()) return {0, r.error};
  const Leaf& leaf = r.value;
  if (leaf.device != DosDevice::None || !leaf.entry || leaf.entry->kind == HostEntry::Kind::Other) {
    return {0, DosError::FileNotFound};
  }
  const std::optional<DosDirEntry> e = describe(listings_->dirs, leaf.parent.fd.get(), *leaf.entry);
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
  if (S_ISDIR(st.st_mode)) {
    store_bits(fd.get(), attributes, true);
    return DosError::None;
  }
  if (!S_ISREG(st.st_mode)) return DosError::AccessDenied;
  // The extended attribute first, while a user without root can still write it.
  const bool read_only = (attributes & kAttrReadOnly) != 0;
  if (!read_only) fchmod(fd.get(), (st.st_mode & 07777) | S_IWUSR);
  store_bits(fd.get(), attributes, false);
  if (read_only) fchmod(fd.get(), st.st_mode & 07555);
  return DosError::None;
}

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
  const uint8_t exclusive = kAttrHidden | kAttrSystem | kAttrDirectory;
  for (const HostEntry& h : listings_->dirs.matching(dir_fd, *want)) {
    if (h.kind == HostEntry::Kind::Other) continue;
    std::optional<DosDirEntry> e = describe(listings_->dirs, dir_fd, h);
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
  uint16_t spc = 1;
  while (spc < 64 && total / (uint64_t{512} * spc) > 0xFFFF) spc = static_cast<uint16_t>(spc * 2);
  const uint64_t cluster = uint64_t{512} * spc;
  f.sectors_per_cluster = spc;
  f.total_clusters = static_cast<uint16_t>(std::min<uint64_t>(total / cluster, 0xFFFF));
  f.free_clusters = static_cast<uint16_t>(std::min<uint64_t>(avail / cluster, f.total_clusters));
  return f;
}

uint8_t DosDrive::attributes_of_open(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return kAttrArchive;
  return attributes_of(st, stored_bits(fd));
}

void DosDrive::mark_archive(int fd) {
  const std::optional<uint8_t> stored = stored_bits(fd);
  if (stored && (*stored & kAttrArchive) == 0)
    store_bits(fd, static_cast<uint8_t>(*stored | kAttrArchive), false);
}

}  // namespace qim::pc
