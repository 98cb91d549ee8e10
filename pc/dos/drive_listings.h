// The listing cache of drive C:: host directories as DOS sees them, kept so that a name costs a search
// rather than a reading of the whole directory, what DOS says of each entry, and the one rule for
// twins (host names equal but for case).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pc/dos/drive.h"
#include "pc/dos/drive_host.h"
#include "pc/dos/drive_wildcards.h"

namespace qim::pc::drive_detail {

// An upper-case 8.3 name (at most 12 characters, none of them 0) as two numbers that order as the
// names do, so that sorting and searching a listing of thousands compares numbers, not texts.
struct DosKey {
  uint64_t high{0};
  uint64_t low{0};
  auto operator<=>(const DosKey&) const = default;
};
DosKey dos_key(std::string_view dos);

struct HostEntry {
  enum class Kind { File, Directory, Other };
  std::string host;  // the name on the host
  std::string dos;   // the upper-case 8.3 name DOS sees
  Kind kind{Kind::Other};
  DosKey key{};  // of `dos`, in a listing
};

// Of two host entries with one DOS name (twins, differing only in case), whether DOS sees `a` rather
// than `b`: the first in byte order. The upper-case spelling is the first of all the case forms of a
// name, so a lookup that finds it on the host needs no listing (DirListings::find).
inline bool sees_first(const HostEntry& a, const HostEntry& b) {
  return a.host < b.host;
}

// The host entries of a directory that have 8.3 names and no device names, in DOS name order (of
// twins, the one DOS sees first).
std::vector<HostEntry> read_entries(int dir_fd);

// The host directories read lately, as DOS sees them. A listing is kept in one of two ways:
// - watched, where the host tells of every change in the directory (DirWatch): the listing and what
//   it says of each file stay true until the host tells of a change, and then only the entries it names
//   are looked at again. What it says of a file linked from elsewhere too (a hard link) is read at
//   every use, as a change made through the other link goes untold. (A write through a shared memory
//   map tells of itself neither: such a file keeps its size, and its new time shows once the host
//   tells of another change to it.)
// - by its times, elsewhere: it is used while the directory's change and modification times are the
//   ones it was read at, and only when those times were already in the past by more than the file
//   system's time granularity when the reading began (a change in the same tick as the reading would
//   leave both times as they were, so such a listing serves the call that read it and no other).
class DirListings {
 public:
  DirListings();
  ~DirListings();
  DirListings(const DirListings&) = delete;
  DirListings& operator=(const DirListings&) = delete;

  // The drive's root, open for as long as the drive: its identity needs asking only once.
  void know_root(int root_fd);

  // The entry DOS sees under an upper-case name: of host names equal but for case, the first in byte
  // order. The name in upper case is the first of all its case forms, so when the host has it, that is
  // the answer without reading the directory; any other spelling needs the listing.
  std::optional<HostEntry> find(int dir_fd, const std::string& dos);

  // The entries whose DOS names match a pattern, in DOS name order, each name once (links and the like
  // included, so that they hide a later host name as they do for a lookup).
  std::vector<HostEntry> matching(int dir_fd, const Fcb& pattern);

  // The search result of a host entry found by find or matching in the same drive call; nothing when
  // it is gone or is no file or directory.
  std::optional<DosDirEntry> describe(int dir_fd, const HostEntry& h);

  // The drive has changed the directory itself: its listing is read again at the next look, unless the
  // host tells of the change anyway.
  void forget(int dir_fd);

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15u ^ k.second);
    }
  };
  // What a search says of a file, in host terms, so that it can be read on any thread.
  struct Seen {
    mode_t mode{0};
    off_t size{0};
    struct timespec mtime {};
    std::optional<uint8_t> stored;  // the stored attribute bits
    bool linked_elsewhere{false};   // more than one link
  };
  struct Batch;  // many entries described at once, on other threads
  struct Listing {
    int watch{-1};  // -1: kept by its times
    struct timespec mtime {};
    struct timespec ctime {};
    std::vector<HostEntry> entries;  // by DOS name, then host name: the first of a name is the one seen
    std::unordered_set<std::string> changed;                 // host names the watch told of, to look at again
    std::unordered_map<std::string, DosDirEntry> described;  // by host name, while the watch is quiet
    size_t misses{0};                                        // descriptions read one at a time
    bool stale{false};             // changes were lost: read the whole directory again
    std::shared_ptr<Batch> batch;  // its files described at once, while the watch says nothing of them
  };
  struct Bits {
    struct timespec ctime {};
    std::optional<uint8_t> stored;
  };

  bool identify(int dir_fd, Key& key, struct stat* st);
  void drain();
  Listing* watched(const Key& key);
  const Listing* still_good(const Key& key, const struct stat& st);
  const Listing& read(int dir_fd, const Key& key, const struct stat* before);
  void look_again(int dir_fd, Listing& l);
  void start_batch(int dir_fd, Listing& l);
  static std::optional<DosDirEntry> from_batch(int dir_fd, Batch& b, const HostEntry& h, bool& answered);
  static void told_of(Listing& l, std::string_view name);
  static bool see(int dir_fd, const std::string& host, Seen& seen);
  std::optional<uint8_t> stored_bits_of(int dir_fd, const std::string& host, const struct stat& st);
  void drop(std::map<Key, Listing>::iterator it);

  DirWatch watch_;
  std::unordered_map<int, Key> watched_dirs_;  // watch -> directory
  int root_fd_{-1};
  Key root_key_{};
  std::map<Key, Listing> kept_;
  std::unordered_map<Key, unsigned, KeyHash> lookups_;  // name lookups in directories without a listing
  std::map<Key, Bits> bits_;
  Listing passing_;  // a listing too fresh to keep, for the call that read it
};

}  // namespace qim::pc::drive_detail
