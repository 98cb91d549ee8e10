#include "pc/dos/drive_attributes.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <ctime>

#include "pc/dos/drive_host.h"

namespace qim::pc::drive_detail {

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

uint8_t attributes_of(mode_t mode, std::optional<uint8_t> stored) {
  if (S_ISDIR(mode)) return static_cast<uint8_t>(kAttrDirectory | stored.value_or(0));
  uint8_t a = stored.value_or(kAttrArchive);
  if ((mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  return a;
}

// A descriptor for reading the extended attribute of an entry (an O_PATH one cannot).
UniqueFd open_for_attributes(int dir_fd, const std::string& host) {
  return UniqueFd(openat(dir_fd, host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

std::optional<uint8_t> stored_bits_at(int dir_fd, const std::string& host) {
  uint8_t b = 0;
  const long n = get_xattr_at(dir_fd, host.c_str(), kAttrXattr, &b, 1);
  if (n == 1) return static_cast<uint8_t>(b & kXattrBits);
  if (n < 0 && errno == ENOSYS) {
    if (UniqueFd fd = open_for_attributes(dir_fd, host); fd.valid()) return stored_bits(fd.get());
  }
  return std::nullopt;
}

}  // namespace qim::pc::drive_detail

namespace qim::pc {

namespace {

// The local time of `secs`, as localtime_r gives it, but for thousands of files of one hour at the cost
// of one call: the offset from UTC of the hour the last time fell into is kept when it is the same at
// the hour's first and last second (no change of summer time inside it).
bool local_time(time_t secs, struct tm& tm) {
  struct Hour {
    time_t first{1};  // not a multiple of 3600: nothing kept yet
    long offset{0};
    const char* zone{nullptr};  // the zone it was for (tzset moves tzname to another)
  };
  static thread_local Hour kept;
  const time_t first = secs - ((secs % 3600) + 3600) % 3600;
  if (first != kept.first || tzname[0] != kept.zone) {
    struct tm a {};
    struct tm b {};
    const time_t last = first + 3599;
    if (localtime_r(&first, &a) == nullptr || localtime_r(&last, &b) == nullptr) return false;
    if (a.tm_gmtoff != b.tm_gmtoff) return localtime_r(&secs, &tm) != nullptr;
    kept = {first, a.tm_gmtoff, tzname[0]};
  }
  // The civil date of a day count (days from 1970-03-01 in eras of 400 years), without the C library.
  const int64_t local = int64_t{secs} + kept.offset;
  const int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  const int64_t second = local - days * 86400;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  tm = {};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  tm.tm_hour = static_cast<int>(second / 3600);
  tm.tm_min = static_cast<int>(second / 60 % 60);
  tm.tm_sec = static_cast<int>(second % 60);
  return true;
}

}  // namespace

std::pair<uint16_t, uint16_t> dos_time_date(const struct timespec& t) {
  struct tm tm {};
  const time_t secs = t.tv_sec;
  if (!local_time(secs, tm) || tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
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

}  // namespace qim::pc
