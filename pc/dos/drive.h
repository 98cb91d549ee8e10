// Drive C: of the virtual PC, on a host directory.
//
// Names. DOS sees a host entry only when its name is a valid 8.3 name: one to eight characters, then
// optionally a dot and one to three more, each a letter, a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~.
// Case does not matter: "sunset.pcx" lists and opens as SUNSET.PCX. Every other host entry (long names,
// blanks, non-ASCII, names starting with a dot, a second dot) is invisible: it gets no alias, is never
// listed and never matched, so DOS cannot open, overwrite or delete it. When host names differ only in
// case, the first of them in byte order is the one DOS sees and the others are invisible. A file that a
// program creates keeps the spelling the program gave ("SUNSET.qim"); when a host entry already matches
// without regard to case, that entry is used instead.
//
// Twins. DOS has one name where a host directory may hold several that differ only in case (B.TXT and
// b.txt, and b.TXT). DOS takes the first directory entry that matches; here the host's order of entries
// means nothing, so the first in byte order is the one: B.TXT, the upper-case spelling whenever the host
// has it. That one rule (sees_first in the drive's listings, which every lookup and search goes through)
// serves open, create, delete, rename, attributes, find first/next and so DIR; the other twins are never
// opened, changed, replaced or removed, and the next one in byte order shows only once the first is gone.
//
// Temporary files (function 5Ah) get a fresh name of eight hex digits and the extension $$$ in the
// directory asked for. The drive keeps them in mind until a program renames or deletes them; whatever
// is left when the drive goes (the session ends by a signal, the window closing, the key script running
// out or a machine fault) is removed then, and a watcher that the front end gives (watch_temporaries)
// hears of each one so that a stop past any orderly end (a second signal) removes it too.
//
// Containment. Every path resolves inside the root. "\" and "/" both separate; "C:" may lead (another
// drive letter gives error 3); a leading separator means the drive's root; "." is skipped and ".." stops
// at the root, both worked out on the DOS names before any host call. The host is then walked one
// component at a time from a descriptor of the root with O_NOFOLLOW, so no host path is ever built from
// guest text. Symbolic links are refused altogether, as are FIFOs, sockets and device nodes: they are
// invisible, and a name that one of them holds cannot be created (access denied). Control characters,
// wildcards outside a search pattern, empty components (so "\\host\share" too), a second dot in a
// component and paths of more than 127 characters fail with error 3 (in a directory part) or 2 (in the
// last component of a lookup; 3 for the name of something to be made). A component with a longer base
// or extension is cut as DOS cuts it, before anything else looks at it: "ABCDEFGHIJKL.PCX" opens (or
// creates, finds, renames, deletes) ABCDEFGH.PCX, "LONGDIRNAME\X" is LONGDIRN\X, "CONSOLE.TXT" is the
// file CONSOLE.TXT and "CON.TEXT" the device CON. The directory part of a path is at most
// 63 characters, so that it fits the 64-byte buffer of function 47h.
//
// Devices. CON, NUL, PRN, AUX, COM1-COM4 and LPT1-LPT3, with any extension and in any existing directory,
// name character devices: they are never created, opened, renamed or deleted as host files, and host
// files with such a base name are invisible.
//
// Attributes. Read-only is the host's permission bits: a file without the owner's write bit is read-only.
// This is decided from the mode bits, not from failed opens, so it holds for root too. Setting read-only
// clears every write bit; clearing it gives the owner the write bit back. Hidden, system and archive live
// in the extended attribute user.dos.attrib, one byte of those bits; a file without it counts as archive
// only, a directory as plain. Where the host filesystem keeps no extended attributes, setting hidden or
// system succeeds and is lost. Directories never carry read-only.
//
// Free space is the host's, told in clusters of 512-byte sectors and capped as DOS reports it: at most
// 65535 clusters of at most 64 sectors, so at most 2147450880 bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qim::pc {

// Error codes of INT 21h, as AX carries them with the carry flag set.
enum class DosError : uint16_t {
  None = 0x00,
  InvalidFunction = 0x01,
  FileNotFound = 0x02,
  PathNotFound = 0x03,
  TooManyOpenFiles = 0x04,
  AccessDenied = 0x05,
  InvalidHandle = 0x06,
  ArenaTrashed = 0x07,  // the memory functions' codes, as MemoryError (memory.h) gives them
  InsufficientMemory = 0x08,
  InvalidBlock = 0x09,
  BadEnvironment = 0x0A,  // EXEC
  InvalidAccessCode = 0x0C,
  InvalidDrive = 0x0F,
  CurrentDirectory = 0x10,  // the directory to remove is the current one (or holds it)
  NoMoreFiles = 0x12,
  FileExists = 0x50,
  NegativeSeek = 0x83,  // a move of the file position to before its first byte
};

// Directory entry attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// The character devices a file name can name.
enum class DosDevice : uint8_t { None, Con, Nul, Aux, Prn, Com, Lpt };

// The access code of function 3Dh (bits 0-2 of AL).
enum class OpenAccess : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

// An owned host file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_{-1};
};

// A search result as function 4Eh/4Fh reports it.
struct DosDirEntry {
  std::string name;  // "NAME.EXT" (or "NAME"), upper case
  uint8_t attributes{0};
  uint32_t size_bytes{0};  // capped at FFFFFFFFh
  uint16_t time{0};        // DOS packed time of the last change: hours << 11 | minutes << 5 | seconds / 2
  uint16_t date{0};        // DOS packed date: (year - 1980) << 9 | month << 5 | day
};

// What an open or create gives: a host file, or a character device.
struct DosOpened {
  UniqueFd fd;
  DosDevice device{DosDevice::None};
};

// Function 36h's answer.
struct DosFreeSpace {
  uint16_t sectors_per_cluster{0};
  uint16_t free_clusters{0};
  uint16_t bytes_per_sector{0};
  uint16_t total_clusters{0};
  uint64_t free_bytes() const { return uint64_t{sectors_per_cluster} * free_clusters * bytes_per_sector; }
};

template <class T>
struct DosResult {
  T value{};
  DosError error{DosError::None};
  bool ok() const { return error == DosError::None; }
};

// DOS packed time and date of a host time stamp (local time), clamped to 1980-01-01 .. 2107-12-31.
std::pair<uint16_t, uint16_t> dos_time_date(const struct timespec& t);
// The host time stamp of a DOS packed time and date (local time).
struct timespec host_time(uint16_t time, uint16_t date);

class DosDrive {
 public:
  explicit DosDrive(const std::filesystem::path& host_root);
  ~DosDrive();
  DosDrive(const DosDrive&) = delete;
  DosDrive& operator=(const DosDrive&) = delete;

  // False when the host directory could not be opened; problem() says why. A drive that is not ready
  // answers every call with error 3.
  bool ready() const { return root_.valid(); }
  const std::string& problem() const { return problem_; }

  DosResult<DosOpened> open(std::string_view path, OpenAccess access);
  // Function 3Ch (a new file, or an existing one cut to length 0) and, with must_be_new, 5Bh (error 50h
  // when the name exists). The handle is for reading and writing also when the attributes say read-only.
  DosResult<DosOpened> create(std::string_view path, uint8_t attributes, bool must_be_new);
  DosError remove(std::string_view path);
  // Function 56h: a new name that no entry holds yet (error 5 when one does). With Existing::Replace
  // (this system's 56h with AL=01h) an existing plain file of the new name is replaced in the same
  // step: it is never removed before the file that replaces it is in place, and where twins hold the
  // name the one DOS sees is replaced, keeping its host spelling. A read-only file, a directory or a
  // device there still gives error 5, and nothing changes.
  enum class Existing : uint8_t { Refuse, Replace };
  DosError rename(std::string_view from, std::string_view to, Existing existing = Existing::Refuse);
  // Function 5Ah: a new file with a name of the drive's own in `directory` (a path ending in a
  // separator, or "" for the current directory); the name is the directory as given with the new
  // name after it. Kept for removal as the notes above say.
  struct Temporary {
    DosOpened opened;
    std::string name;
  };
  DosResult<Temporary> create_temporary(std::string_view directory, uint8_t attributes);
  // Who hears of the temporary files while they exist: `made` with the host path before the file is
  // made (its ticket comes back), `gone` with the ticket once it is renamed, deleted or removed.
  struct TemporaryWatch {
    std::function<int(const std::string& host_path)> made;
    std::function<void(int ticket)> gone;
  };
  void watch_temporaries(TemporaryWatch watch) { watch_ = std::move(watch); }
  DosError make_directory(std::string_view path);
  DosError remove_directory(std::string_view path);

  DosError change_directory(std::string_view path);
  // The current directory as function 47h gives it: no drive, no leading backslash ("" at the root).
  std::string current_directory() const;
  // Function 60h: the full form of a path as every other function takes it, "C:\PICS\A.QIM": the drive,
  // the directories from the root and the last name, each cut to 8.3 and in upper case, "." and ".."
  // worked out. Only the DOS names count (nothing on the host is looked at, so the path need not exist);
  // what the path functions refuse is refused here with their codes, 3 for the directory part and 2 for
  // the last name. Wildcards are allowed in the last name, which then shows the pattern as a search
  // matches it ("*.QIM" is ????????.QIM); a device there gives "C:/" and its name ("CON.TXT" is C:/CON).
  DosResult<std::string> canonical_name(std::string_view path) const;

  DosResult<uint8_t> attributes(std::string_view path);
  DosError set_attributes(std::string_view path, uint8_t attributes);

  // The entries of a directory that match a pattern (its last component, with * and ?), in DOS name
  // order: "." and ".." first in a subdirectory. Normal files always qualify; hidden, system and
  // directory entries only when their bit is in the mask. An empty list is no error.
  DosResult<std::vector<DosDirEntry>> find(std::string_view pattern, uint8_t attribute_mask);

  DosFreeSpace free_space() const;

  // DOS sets the archive bit of a file that was written to.
  static void mark_archive(int fd);
  // The attribute bits of an open file, as 43h gives them for its name.
  static uint8_t attributes_of_open(int fd);

 private:
  struct Parsed;
  struct Dir;
  struct Leaf;
  struct Listings;
  struct Temporaries;
  enum class LeafUse { Lookup, Make };

  DosResult<Parsed> parse(std::string_view path) const;
  DosResult<Dir> walk(const std::vector<std::string>& dos_components) const;
  DosResult<Dir> resolve_dir(std::string_view path) const;
  DosResult<Leaf> resolve_leaf(std::string_view path, LeafUse use) const;
  // A file that was renamed or deleted is no temporary any more.
  void settle_temporary(const struct stat& st);

  UniqueFd root_;
  std::string problem_;
  std::vector<std::string> cwd_;        // upper-case DOS names from the root
  std::unique_ptr<Listings> listings_;  // the directories read lately, while they stay as read
  std::unique_ptr<Temporaries> temporaries_;
  TemporaryWatch watch_;
};

}  // namespace qim::pc
