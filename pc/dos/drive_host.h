// What drive C: asks of the host beyond plain files, where hosts differ: word of the changes in a
// directory, and work spread over the host's cores. One of two files provides it, chosen by the build:
// drive_host_linux.cpp (inotify and threads) or drive_host_plain.cpp (neither: the listings then go by
// the directories' times, and the work runs in turn).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace qim::pc::drive_detail {

struct DirChange {
  enum class What {
    Member,      // `name` was made, removed or renamed in or out of the directory
    Entry,       // `name` was written to, or its mode, times or extended attributes changed
    WatchEnded,  // the watch is gone (the directory was removed)
    Overflow,    // changes were lost: whatever was read of any watched directory may be out of date
  };
  What what{What::Overflow};
  int watch{-1};
  std::string_view name;
};

class DirWatch {
 public:
  DirWatch();
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // A watch on the directory, or -1 where the host cannot watch it or cannot be trusted to tell of every
  // change (a network file system, which others change behind the host's back).
  int add(int dir_fd);
  void remove(int watch);
  // Calls fn for every change told of since the last call, in order. A change made by any process
  // before this call began is told of in it.
  void drain(const std::function<void(const DirChange&)>& fn);

 private:
  int fd_{-1};
};

// getxattrat(2) of the entry `name` of a directory, without following a link: the value's length, or
// -1 with errno set (ENODATA: the entry has no such attribute; ENOSYS: the host cannot read one by
// name, and the caller opens the entry instead).
long get_xattr_at(int dir_fd, const char* name, const char* attribute, void* value, size_t size);

// Runs fn on `count` threads at once where the host has threads, from now until the object goes, which
// waits for them; where it has none (or gives none), on this thread before the constructor returns.
// fn must be safe to run on several threads at once.
class Workers {
 public:
  Workers(unsigned count, const std::function<void()>& fn);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  std::vector<std::thread> threads_;
};

// The processors the host lets this process run on at once.
unsigned host_cores();

}  // namespace qim::pc::drive_detail
