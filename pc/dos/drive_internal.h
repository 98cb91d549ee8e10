// The parts of DosDrive that its files share (drive.cpp: the operations; drive_paths.cpp: containment):
// a path as parsed, a directory reached inside the root, the last name of a path, the listings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pc/dos/drive.h"
#include "pc/dos/drive_attributes.h"
#include "pc/dos/drive_devices.h"
#include "pc/dos/drive_listings.h"
#include "pc/dos/drive_names.h"

namespace qim::pc {

struct DosDrive::Parsed {
  bool absolute{false};
  std::vector<std::string> parts;  // as spelled
};

namespace drive_detail {

// Applies the first `count` directory components to a DOS path: "." stays, ".." goes up and stops at
// the root. False for a component that is no name or a device.
bool apply_components(std::vector<std::string>& dos, const std::vector<std::string>& parts, size_t count);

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

}  // namespace drive_detail

struct DosDrive::Dir {
  drive_detail::DirFd fd;        // O_PATH descriptor of the directory
  std::vector<std::string> dos;  // its DOS path from the root
};

struct DosDrive::Leaf {
  Dir parent;
  std::string spelled;  // the last component as the program wrote it, without a trailing dot
  std::string dos;      // its upper-case form
  DosDevice device{DosDevice::None};
  std::optional<drive_detail::HostEntry> entry;  // the host entry DOS sees under that name
};

struct DosDrive::Listings {
  drive_detail::DirListings dirs;
};

}  // namespace qim::pc
