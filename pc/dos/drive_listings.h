// The listing cache of drive C:: host directories as DOS sees them, kept so that a name costs a search
// rather than a reading of the whole directory, and the one rule for twins (host names equal but for
// case).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/drive.h"
#include "pc/dos/drive_attributes.h"
#include "pc/dos/drive_devices.h"
#include "pc/dos/drive_names.h"
#include "pc/dos/drive_wildcards.h"

namespace qim::pc::drive_detail {

struct HostEntry {
  enum class Kind { File, Directory, Other };
  std::string host;  // the name on the host
  std::string dos;   // the upper-case 8.3 name DOS sees
  Kind kind{Kind::Other};
};

// Of two host entries with one DOS name (twins, differing only in case), whether DOS sees `a` rather
// than `b`: the first in byte order. The upper-case spelling is the first of all the case forms of a
// name, so a lookup that finds it on the host needs no listing (DirListings::find).
inline bool sees_first(const HostEntry& a, const HostEntry& b) {
  return a.host < b.host;
}

// Calls fn(entry) for every host entry of a directory that has an 8.3 name and no device name.
void for_each_entry(int dir_fd, const std::function<void(HostEntry&&)>& fn);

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
    for_each_entry(dir_fd, [&](HostEntry&& h) { l.entries.push_back(std::move(h)); });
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

// The search result of a host entry; nothing when it is gone or is no file or directory.
std::optional<DosDirEntry> describe(DirListings& listings, int dir_fd, const HostEntry& h);

}  // namespace qim::pc::drive_detail
