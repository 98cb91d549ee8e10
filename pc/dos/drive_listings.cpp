#include "pc/dos/drive_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pc/dos/drive_attributes.h"
#include "pc/dos/drive_devices.h"
#include "pc/dos/drive_names.h"

namespace qim::pc::drive_detail {

namespace {

// A reading of many directories in turn keeps no more than this many listings, and attribute bits of
// no more than this many files.
constexpr size_t kMaxKept = 16;
constexpr size_t kMaxBits = 65536;
// A directory asked for this many names is read whole, where the host can watch it: the names after
// these cost a search. Fewer are answered by a look at the name alone.
constexpr unsigned kLookupsBeforeListing = 8;
constexpr unsigned kNeverWatched = ~0u;
// Once this many entries of a watched listing of at least kManyEntries have been described one by one,
// the rest are described at once, on all the host's cores: a program that walks a big directory name
// by name (the grabber looking for a free name) then costs a search a name.
constexpr size_t kDescribeAllAfter = 16;
constexpr size_t kManyEntries = 64;
constexpr size_t kDescribedPerThread = 256;
constexpr off_t kWatchedSize = 4096;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t ns_of(const struct timespec& t) {
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// How long after a change the directory's times may still come out the same. The host stamps changes
// from its coarse clock, one tick behind the real time at most, cut to the granularity of the file
// system, which the stamp itself tells: whole seconds (as two-second stamps are) have no nanoseconds,
// ten-millisecond ones end in seven zeros.
int64_t settle_ns(const struct timespec& stamp) {
  struct timespec tick {};
  if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) tick.tv_nsec = 10'000'000;
  int64_t grain = 2'000'000'000;
  if (stamp.tv_nsec != 0) {
    grain = 1;
    for (long n = stamp.tv_nsec; n % 10 == 0; n /= 10) grain *= 10;
  }
  return int64_t{tick.tv_sec} * 1'000'000'000 + tick.tv_nsec + grain + 1'000'000;
}

// A stamp taken before `now` by more than the time in which another change could get the same one.
bool settled(const struct timespec& stamp, const struct timespec& now) {
  return ns_of(now) - ns_of(stamp) > settle_ns(stamp);
}

bool by_dos_name(const HostEntry& a, const HostEntry& b) {
  return a.key != b.key ? a.key < b.key : sees_first(a, b);
}

std::optional<HostEntry> search(const std::vector<HostEntry>& entries, const std::string& dos) {
  const DosKey key = dos_key(dos);
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const HostEntry& e, const DosKey& k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return std::nullopt;
  return *it;
}

HostEntry::Kind kind_of(mode_t mode) {
  return S_ISREG(mode)   ? HostEntry::Kind::File
         : S_ISDIR(mode) ? HostEntry::Kind::Directory
                         : HostEntry::Kind::Other;
}

}  // namespace

DosKey dos_key(std::string_view dos) {
  uint8_t b[16] = {};
  std::memcpy(b, dos.data(), std::min<size_t>(dos.size(), sizeof b));
  DosKey k;
  for (int i = 0; i < 8; ++i) {
    k.high = k.high << 8 | b[i];
    k.low = k.low << 8 | b[8 + i];
  }
  return k;
}

std::vector<HostEntry> read_entries(int dir_fd) {
  std::vector<HostEntry> found;
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return found;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return found;
  }
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (!valid_83(name) || device_of(name) != DosDevice::None) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    HostEntry& h = found.emplace_back();
    h.host = name;
    h.dos = upper(name);
    h.key = dos_key(h.dos);
    h.kind = type == DT_REG   ? HostEntry::Kind::File
             : type == DT_DIR ? HostEntry::Kind::Directory
                              : HostEntry::Kind::Other;
  }
  closedir(d);
  // Sorted by number, the entries themselves moved once.
  struct Place {
    DosKey key;
    uint32_t index;
  };
  std::vector<Place> order(found.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = {found[i].key, i};
  std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
    return a.key != b.key ? a.key < b.key : sees_first(found[a.index], found[b.index]);
  });
  std::vector<HostEntry> sorted;
  sorted.reserve(found.size());
  for (const Place& p : order) sorted.push_back(std::move(found[p.index]));
  return sorted;
}

DirListings::DirListings() = default;
DirListings::~DirListings() = default;

void DirListings::know_root(int root_fd) {
  struct stat st {};
  if (root_fd < 0 || fstat(root_fd, &st) != 0) return;
  root_fd_ = root_fd;
  root_key_ = {st.st_dev, st.st_ino};
}

bool DirListings::identify(int dir_fd, Key& key, struct stat* st) {
  if (dir_fd == root_fd_ && st == nullptr) {
    key = root_key_;
    return true;
  }
  struct stat own {};
  struct stat& s = st != nullptr ? *st : own;
  if (fstat(dir_fd, &s) != 0) return false;
  key = {s.st_dev, s.st_ino};
  return true;
}

// What the host has told of since the last look: the entries it names are looked at again before the
// next use of their listing, and what was said of them is forgotten.
void DirListings::drain() {
  watch_.drain([this](const DirChange& c) {
    if (c.what == DirChange::What::Overflow) {
      for (auto& [key, l] : kept_) {
        if (l.watch < 0) continue;
        l.stale = true;
        l.changed.clear();
        l.described.clear();
        l.batch.reset();
      }
      return;
    }
    const auto w = watched_dirs_.find(c.watch);
    if (w == watched_dirs_.end()) return;  // a watch given up since
    const auto it = kept_.find(w->second);
    if (c.what == DirChange::What::WatchEnded) {
      watched_dirs_.erase(w);
      if (it != kept_.end() && it->second.watch == c.watch) kept_.erase(it);
      return;
    }
    if (it == kept_.end()) return;
    Listing& l = it->second;
    told_of(l, c.name);
    if (c.what == DirChange::What::Member) l.changed.insert(std::string(c.name));
  });
}

DirListings::Listing* DirListings::watched(const Key& key) {
  const auto it = kept_.find(key);
  return it != kept_.end() && it->second.watch >= 0 ? &it->second : nullptr;
}

const DirListings::Listing* DirListings::still_good(const Key& key, const struct stat& st) {
  const auto it = kept_.find(key);
  if (it == kept_.end() || it->second.watch >= 0 || !same_time(it->second.mtime, st.st_mtim) ||
      !same_time(it->second.ctime, st.st_ctim))
    return nullptr;
  return &it->second;
}

void DirListings::drop(std::map<Key, Listing>::iterator it) {
  if (it->second.watch >= 0) {
    watch_.remove(it->second.watch);
    watched_dirs_.erase(it->second.watch);
  }
  kept_.erase(it);
}

// Reads the directory (`before`: its state before the reading, or null where it will be watched) and
// keeps the listing when it can be trusted until the host tells of a change, or until the directory's
// times change.
const DirListings::Listing& DirListings::read(int dir_fd, const Key& key, const struct stat* before) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  Listing l;
  struct stat own {};
  if (before == nullptr) {
    if (fstat(dir_fd, &own) != 0) own = {};
    before = &own;
  }
  // A watch for a directory of more than a block of entries, where reading it again would cost: a
  // small one is read again at less than the watch costs (the host's end of it takes a while). The
  // watch first, so that a change while the directory is read is told of.
  if (before->st_size > kWatchedSize) l.watch = watch_.add(dir_fd);
  if (l.watch < 0) {
    if (before->st_size > kWatchedSize) lookups_[key] = kNeverWatched;
    l.mtime = before->st_mtim;
    l.ctime = before->st_ctim;
  }
  l.entries = read_entries(dir_fd);

  const auto old = kept_.find(key);
  if (l.watch >= 0) {
    // A directory watched already keeps its watch (the host hands out one per directory).
    if (old != kept_.end()) {
      if (old->second.watch != l.watch)
        drop(old);
      else
        kept_.erase(old);
    }
    if (kept_.size() >= kMaxKept) {
      while (!kept_.empty()) drop(kept_.begin());
    }
    watched_dirs_[l.watch] = key;
    lookups_.erase(key);
    return kept_.emplace(key, std::move(l)).first->second;
  }
  if (old != kept_.end()) drop(old);
  struct stat after {};
  const bool unchanged =
      fstat(dir_fd, &after) == 0 && same_time(after.st_mtim, l.mtime) && same_time(after.st_ctim, l.ctime);
  const struct timespec& last_change = ns_of(l.ctime) > ns_of(l.mtime) ? l.ctime : l.mtime;
  if (!unchanged || !settled(last_change, now)) {
    passing_ = std::move(l);
    return passing_;
  }
  if (kept_.size() >= kMaxKept) {
    while (!kept_.empty()) drop(kept_.begin());
  }
  return kept_.emplace(key, std::move(l)).first->second;
}

// Brings a watched listing up to what the host told of: the names it changed are looked at again, or
// the whole directory is read again when many were or changes were lost.
void DirListings::look_again(int dir_fd, Listing& l) {
  if (l.changed.empty() && !l.stale) return;
  if (l.stale || l.changed.size() > 64) {
    l.batch.reset();
    l.entries = read_entries(dir_fd);
    l.changed.clear();
    l.stale = false;
    return;
  }
  for (const std::string& name : l.changed) {
    std::erase_if(l.entries, [&](const HostEntry& e) { return e.host == name; });
    if (!valid_83(name) || device_of(name) != DosDevice::None) continue;
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    HostEntry h;
    h.host = name;
    h.dos = upper(name);
    h.key = dos_key(h.dos);
    h.kind = kind_of(st.st_mode);
    l.entries.insert(std::upper_bound(l.entries.begin(), l.entries.end(), h, by_dos_name), std::move(h));
  }
  l.changed.clear();
}

std::optional<HostEntry> DirListings::find(int dir_fd, const std::string& dos) {
  drain();
  Key key;
  struct stat st {};
  const bool root = dir_fd == root_fd_;
  if (!identify(dir_fd, key, root ? nullptr : &st)) return std::nullopt;
  if (Listing* l = watched(key)) {
    look_again(dir_fd, *l);
    return search(l->entries, dos);
  }
  if (root && fstat(dir_fd, &st) != 0) return std::nullopt;
  if (const Listing* kept = still_good(key, st)) return search(kept->entries, dos);
  if (lookups_.size() > 4096) lookups_.clear();
  unsigned& asked = lookups_[key];
  if (asked != kNeverWatched) ++asked;
  if (asked <= kLookupsBeforeListing || asked == kNeverWatched) {
    struct stat named {};
    if (fstatat(dir_fd, dos.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
      HostEntry h;
      h.host = dos;
      h.dos = dos;
      h.kind = kind_of(named.st_mode);
      return h;
    }
  }
  return search(read(dir_fd, key, &st).entries, dos);
}

std::vector<HostEntry> DirListings::matching(int dir_fd, const Fcb& pattern) {
  std::vector<HostEntry> found;
  if (std::find(pattern.begin(), pattern.end(), '?') == pattern.end()) {
    // No wildcard: one name, looked up as a name is.
    const std::string name = name_of(pattern);
    if (device_of(name) != DosDevice::None) return found;
    if (std::optional<HostEntry> h = find(dir_fd, name)) found.push_back(std::move(*h));
    return found;
  }
  drain();
  Key key;
  struct stat st {};
  if (!identify(dir_fd, key, &st)) return found;
  const Listing* l = nullptr;
  if (Listing* w = watched(key)) {
    look_again(dir_fd, *w);
    l = w;
  } else if ((l = still_good(key, st)) == nullptr) {
    l = &read(dir_fd, key, &st);
  }
  const HostEntry* last = nullptr;
  for (const HostEntry& h : l->entries) {
    if (last != nullptr && last->key == h.key) continue;  // a twin DOS does not see
    last = &h;
    if (fcb_match(pattern, fcb_of(h.dos))) found.push_back(h);
  }
  return found;
}

void DirListings::forget(int dir_fd) {
  Key key;
  if (!identify(dir_fd, key, nullptr)) return;
  const auto it = kept_.find(key);
  if (it != kept_.end() && it->second.watch < 0) kept_.erase(it);
}

// The size, time, mode and stored attribute bits of an entry; false when it is gone. Safe on any
// thread.
bool DirListings::see(int dir_fd, const std::string& host, Seen& seen) {
  struct stat st {};
  if (fstatat(dir_fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  seen.mode = st.st_mode;
  seen.size = st.st_size;
  seen.mtime = st.st_mtim;
  seen.linked_elsewhere = !S_ISREG(st.st_mode) || st.st_nlink > 1;
  seen.stored = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? stored_bits_at(dir_fd, host) : std::nullopt;
  return true;
}

namespace {

std::optional<DosDirEntry> entry_of(const std::string& dos, mode_t mode, off_t size,
                                    const struct timespec& mtime, std::optional<uint8_t> stored) {
  if (!S_ISREG(mode) && !S_ISDIR(mode)) return std::nullopt;
  DosDirEntry e;
  e.name = dos;
  e.attributes = attributes_of(mode, stored);
  e.size_bytes =
      S_ISDIR(mode) ? 0 : static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(size), 0xFFFFFFFFu));
  std::tie(e.time, e.date) = dos_time_date(mtime);
  return e;
}

}  // namespace

// The files of a watched listing, described by other threads while the program goes on asking for
// them one by one: an entry asked for before a thread came to it is described on the spot, and one the
// watch has told of since is not taken from here at all.
struct DirListings::Batch {
  enum State : uint8_t { Waiting, Taken, Seen, Gone };
  struct Item {
    DosKey key;
    std::string host;
  };
  std::vector<Item> items;  // in the listing's order
  std::vector<DirListings::Seen> seen;
  std::unique_ptr<std::atomic<uint8_t>[]> state;
  std::vector<char> told;  // the watch has told of a change since (read and written by the drive only)
  std::atomic<size_t> next{0};
  UniqueFd dir;                    // the directory, for as long as the threads need it
  std::optional<Workers> workers;  // last: they are waited for before the rest goes

  // Describes item i unless another thread does, and waits for it.
  void take(size_t i) {
    uint8_t expected = Waiting;
    if (state[i].compare_exchange_strong(expected, Taken, std::memory_order_acq_rel)) {
      const bool there = DirListings::see(dir.get(), items[i].host, seen[i]);
      state[i].store(there ? Seen : Gone, std::memory_order_release);
      return;
    }
    while (state[i].load(std::memory_order_acquire) == Taken) std::this_thread::yield();
  }

  // The item of a host name, or items.size().
  size_t index_of(const DosKey& key, std::string_view host) const {
    const auto it =
        std::lower_bound(items.begin(), items.end(), std::pair{key, host},
                         [](const Item& i, const std::pair<DosKey, std::string_view>& k) {
                           return i.key != k.first ? i.key < k.first : std::string_view(i.host) < k.second;
                         });
    return it != items.end() && it->key == key && it->host == host ? static_cast<size_t>(it - items.begin())
                                                                   : items.size();
  }
};

void DirListings::start_batch(int dir_fd, Listing& l) {
  auto b = std::make_shared<Batch>();
  for (const HostEntry& h : l.entries) {
    if (h.kind == HostEntry::Kind::File && !l.described.contains(h.host)) b->items.push_back({h.key, h.host});
  }
  b->dir = UniqueFd(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!b->dir.valid() || b->items.empty()) return;
  b->seen.resize(b->items.size());
  b->state = std::make_unique<std::atomic<uint8_t>[]>(b->items.size());
  b->told.assign(b->items.size(), 0);
  const auto threads = static_cast<unsigned>(
      std::clamp<size_t>(b->items.size() / kDescribedPerThread, 1, std::min<size_t>(host_cores(), 16)));
  Batch& batch = *b;
  b->workers.emplace(threads, [&batch] {
    for (size_t i; (i = batch.next.fetch_add(1, std::memory_order_relaxed)) < batch.items.size();)
      batch.take(i);
  });
  l.batch = std::move(b);
}

// What the batch says of an entry; `answered` false when it has nothing to say (not among its items,
// or changed since).
std::optional<DosDirEntry> DirListings::from_batch(int dir_fd, Batch& b, const HostEntry& h, bool& answered) {
  answered = false;
  const size_t i = b.index_of(dos_key(h.dos), h.host);
  if (i == b.items.size() || b.told[i] != 0) return std::nullopt;
  b.take(i);
  answered = true;
  if (b.state[i].load(std::memory_order_acquire) == Batch::Gone) return std::nullopt;
  const Seen& s = b.seen[i];
  if (!s.linked_elsewhere) return entry_of(h.dos, s.mode, s.size, s.mtime, s.stored);
  // Changes through its other names go untold: it is looked at again.
  Seen now;
  if (!see(dir_fd, h.host, now)) return std::nullopt;
  return entry_of(h.dos, now.mode, now.size, now.mtime, now.stored);
}

// The watch has told of a change of `name`: nothing said of it so far stands.
void DirListings::told_of(Listing& l, std::string_view name) {
  l.described.erase(std::string(name));
  if (!l.batch || !valid_83(name)) return;
  const size_t i = l.batch->index_of(dos_key(upper(name)), name);
  if (i < l.batch->items.size()) l.batch->told[i] = 1;
}

std::optional<DosDirEntry> DirListings::describe(int dir_fd, const HostEntry& h) {
  Key key;
  if (!identify(dir_fd, key, nullptr)) return std::nullopt;
  Listing* l = watched(key);
  if (l != nullptr) {
    if (const auto it = l->described.find(h.host); it != l->described.end()) {
      DosDirEntry e = it->second;
      e.name = h.dos;
      return e;
    }
    if (!l->batch && ++l->misses > kDescribeAllAfter && l->entries.size() >= kManyEntries)
      start_batch(dir_fd, *l);
    if (l->batch) {
      bool answered = false;
      std::optional<DosDirEntry> e = from_batch(dir_fd, *l->batch, h, answered);
      if (answered) return e;
    }
    Seen s;
    if (!see(dir_fd, h.host, s)) return std::nullopt;
    std::optional<DosDirEntry> e = entry_of(h.dos, s.mode, s.size, s.mtime, s.stored);
    if (e && !s.linked_elsewhere) l->described.emplace(h.host, *e);
    return e;
  }
  struct stat st {};
  if (fstatat(dir_fd, h.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
  return entry_of(h.dos, st.st_mode, st.st_size, st.st_mtim, stored_bits_of(dir_fd, h.host, st));
}

// The bits of user.dos.attrib of the entry `host` that `st` describes, kept while its change time
// stays the one they were read at: every change of the attribute (or of the mode, or of the file)
// moves it, and the rule of the listings holds for a change in the same tick.
std::optional<uint8_t> DirListings::stored_bits_of(int dir_fd, const std::string& host,
                                                   const struct stat& st) {
  const Key key{st.st_dev, st.st_ino};
  if (const auto it = bits_.find(key); it != bits_.end() && same_time(it->second.ctime, st.st_ctim))
    return it->second.stored;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::optional<uint8_t> stored = stored_bits_at(dir_fd, host);
  bits_.erase(key);
  if (settled(st.st_ctim, now)) {
    if (bits_.size() >= kMaxBits) bits_.clear();
    bits_.emplace(key, Bits{st.st_ctim, stored});
  }
  return stored;
}

}  // namespace qim::pc::drive_detail
