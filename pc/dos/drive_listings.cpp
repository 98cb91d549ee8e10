#include "pc/dos/drive_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qim::pc::drive_detail {

void for_each_entry(int dir_fd, const std::function<void(HostEntry&&)>& fn) {
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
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

}  // namespace qim::pc::drive_detail
