/*
 * Checks an output path before the run, picks the next numbered name in a directory, and writes a
 * capture to disk. Writing goes through one hostio::AtomicFile in a fixed order: create_capture,
 * write_capture, then commit_capture, which puts the file in place. write_png encodes a frame,
 * runs all three steps and stops at the first failure.
 */
#include "front/native/capture_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "hostio/files.h"
#include "lib/formats/png_file.h"

namespace qim::front {

namespace fs = std::filesystem;

namespace {

using hostio::Status;
using hostio::StatusCode;

Status io_error(std::string message) {
  return Status::error(StatusCode::Io, std::move(message));
}
Status usage_error(std::string message) {
  return Status::error(StatusCode::Usage, std::move(message));
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, so a byte such as C3h goes through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A capture is written beside its target and renamed over it when complete (hostio/files.h).
Status create_capture(hostio::AtomicFile& file, const fs::path& target) {
  const Status status = file.create(target, hostio::Existing::Replace);
  if (status.ok()) return {};
  return Status::error(status.code(), "cannot create " + target.string() + ": " + status.message());
}

Status capture_write_error(const fs::path& path, const std::string& why) {
  return io_error("cannot write " + path.string() + ": " + why);
}

// Writes to the file; on failure it is removed.
Status write_capture(hostio::AtomicFile& file, std::span<const uint8_t> bytes) {
  const Status status = file.write(bytes);
  if (status.ok()) return {};
  file.discard();
  return capture_write_error(file.target(), status.message());
}

Status commit_capture(hostio::AtomicFile& file) {
  const Status status = file.commit();
  return status.ok() ? Status() : capture_write_error(file.target(), status.message());
}

Status check_output(const fs::path& path, CaptureKind kind) {
  // Both tables are indexed by the CaptureKind value, so they follow the enum's order: Gif is 1
  // and picks ".gif" and "GIF".
  static constexpr const char* kExt[] = {".png", ".gif", ".wav"};
  static constexpr const char* kName[] = {"PNG", "GIF", "WAV"};
  const int k = static_cast<int>(kind);
  // Only the path is lowered, so kExt must stay in lower case. SHOT.PNG passes; a file named just
  // .png has no extension for std::filesystem and is refused.
  if (lower(path.extension().string()) != kExt[k]) {
    return usage_error(path.string() + ": only " + kName[k] +
                       " files can be written here (a name ending in " + kExt[k] + ")");
  }
  struct stat st {};
  // A failing stat is no error here, since the output need not exist yet.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return io_error("cannot write " + path.string() + ": it is a directory");
  fs::path dir = path.parent_path();
  // A bare name such as shot.png has an empty parent path, which stat would reject.
  if (dir.empty()) dir = ".";
  if (::stat(dir.c_str(), &st) != 0)
    return io_error("cannot write " + path.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode))
    return io_error("cannot write " + path.string() + ": " + dir.string() + " is not a directory");
  // Creating and renaming an entry takes both write and search permission on the directory.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return io_error("cannot write " + path.string() + ": " + std::strerror(errno));
  return {};
}

fs::path next_numbered(const fs::path& dir, const std::string& prefix, const std::string& ext) {
  unsigned highest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // At least one character must stand between prefix and extension, which also keeps the lengths
    // below from wrapping around.
    if (name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (lower(name.substr(name.size() - ext.size())) != lower(ext)) continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    // Nine digits at most keep stoul from throwing and highest + 1 within a 32-bit unsigned:
    // 999999999 becomes 1000000000.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    highest = std::max(highest, static_cast<unsigned>(std::stoul(digits)));
  }
  char number[16];
  // Four digits are a minimum: 0007 gives 0008, and 9999 gives 10000. Gaps lower down are not
  // filled.
  std::snprintf(number, sizeof number, "%04u", highest + 1);
  return dir / (prefix + number + ext);
}

// ---- PNG ---------------------------------------------------------------------------------------------

Status write_png(const fs::path& path, const Frame& frame) {
  // Encoding comes first, so a frame that cannot be encoded touches no file.
  formats::Result<std::vector<uint8_t>> encoded =
      formats::encode_png_frame({.width = frame.width, .height = frame.height, .rgba = frame.rgba});
  if (!encoded.ok()) {
    // A frame the session made: whatever fails here is a fault of the program or of libpng.
    return Status::error(StatusCode::Internal,
                         "cannot encode PNG " + path.string() + ": " + encoded.status().message());
  }
  hostio::AtomicFile file;
  if (Status e = create_capture(file, path); !e.ok()) return e;
  if (Status e = write_capture(file, encoded.value()); !e.ok()) return e;
  return commit_capture(file);
}

}  // namespace qim::front
