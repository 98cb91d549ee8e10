// Sets a host file's modification (and access) time to a local date and time, as a user's clock would
// have stamped it: the fixture of every test that checks the DOS time and date of a directory entry.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace qim::test_support {

struct LocalTime {
  int year{1980};
  int month{1};  // 1..12
  int day{1};
  int hour{0};
  int minute{0};
  int second{0};
};

// True when the host took the time.
inline bool set_file_time(const std::filesystem::path& path, const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const struct timespec stamp = {mktime(&tm), 0};
  const struct timespec times[2] = {stamp, stamp};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace qim::test_support
