// DIR, DEL, REN and TYPE.
#include "shell/command_parts.h"

#include <cstdio>

namespace qim::shell::detail {

// Lists, deletes, renames and prints files. DIR, DEL and REN gather the whole list with find_all
// before they act on it, and DEL and REN then address each match by its full path; TYPE reads a
// single file through the buffer at kPathB. dir_pattern widens the operand of DIR: nothing gives
// *.*, a directory PICS gives PICS\*.*, and FOO gives FOO.*, while a name with a dot stays as it
// is. Each command clears switches_ before it parses, so none sees the switches of the last.
std::string Command::dir_pattern(std::string path) {
  if (path.empty()) return "*.*";
  if (is_separator(path.back()) || path.back() == ':') return path + "*.*";
  if (is_directory(path)) return path + "\\*.*";
  const auto [dir, name] = split_path(path);
  if (name.find('.') == std::string::npos) return path + ".*";
  return path;
}

void Command::dir(std::string_view args) {
  switches_.clear();
  const auto ops = operands(args, "WP");
  if (!ops) return;
  if (!drives_known(*ops)) return;
  const bool wide = switches_.find('W') != std::string::npos;
  const std::string pattern = dir_pattern(ops->empty() ? std::string{} : (*ops)[0]);
  // The directory part names a directory ("PICS\", "C:", ""), and so does "." after it.
  const std::string directory = split_path(pattern).first;
  const std::string where = canonical(directory + ".").value_or(upper(directory));
  say("");
  say(" Volume in drive C has no label");
  say(" Directory of " + where);
  say("");
  const std::vector<DosDirEntry> found = find_all(pattern, pc::kAttrDirectory);
  if (found.empty()) {
    fail("File not found");
    return;
  }
  uint64_t bytes = 0;
  std::string wide_line;  // five cells of 16 columns; a full line must not run into column 80's wrap
  for (const DosDirEntry& e : found) {
    const size_t dot = e.name.find('.');
    // Cut at its first dot, ".." would lose its base and keep "." as extension, so both dot
    // entries stay whole.
    const bool dots = e.name == "." || e.name == "..";
    const std::string base = dots ? e.name : e.name.substr(0, dot);
    const std::string ext = dots || dot == std::string::npos ? "" : e.name.substr(dot + 1);
    const bool is_dir = (e.attributes & pc::kAttrDirectory) != 0;
    if (!is_dir) bytes += e.size_bytes;
    if (wide) {
      // The widest cells are 14 columns for a bracketed directory and 12 for a file, so at least
      // two blanks part neighbours.
      const std::string cell = is_dir ? "[" + e.name + "]" : pad_right(base, 8) + "." + pad_right(ext, 3);
      wide_line += pad_right(cell, 16);
      if (wide_line.size() == 80) {
        say(wide_line.substr(0, wide_line.find_last_not_of(' ') + 1));
        wide_line.clear();
      }
      continue;
    }
    std::string line = pad_right(base, 8) + " " + pad_right(ext, 3);
    // Both forms fill ten columns, which keeps the dates aligned.
    line += is_dir ? " <DIR>    " : pad_left(std::to_string(e.size_bytes), 10);
    say(line + " " + date_text(e.date) + "  " + time_text(e.time));
  }
  if (!wide_line.empty()) say(wide_line.substr(0, wide_line.find_last_not_of(' ') + 1));
  const DosResult<pc::DosFreeSpace> space = pc::disk_free_space(*m_);
  const uint64_t free_bytes = space.ok() ? space.value.free_bytes() : 0;
  say(pad_left(std::to_string(found.size()), 9) + " file(s)" + pad_left(grouped(bytes), 15) + " bytes");
  say(pad_left(grouped(free_bytes), 32) + " bytes free");
}

// A DOS date packs the day in bits 0-4, the month in bits 5-8 and the years since 1980 above them:
// 0x5A65 gives 03-05-25.
std::string Command::date_text(uint16_t date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%02u", (date >> 5) & 0x0Fu, date & 0x1Fu,
                (1980u + (date >> 9)) % 100u);
  return buf;
}

// The hour is in bits 11-15 and the minute in bits 5-10; the seconds below are not shown. 0x6DA0
// is 13:45 and gives " 1:45p"; hour 0 shows as 12 with an a.
std::string Command::time_text(uint16_t time) {
  const unsigned h = time >> 11;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2u:%02u%c", h % 12 == 0 ? 12 : h % 12, (time >> 5) & 0x3Fu,
                h < 12 ? 'a' : 'p');
  return buf;
}

// Y or N on a line of its own, as DOS asks before it empties a directory. The end of input (Ctrl+Z)
// is a No: nothing is deleted that no one agreed to.
bool Command::confirm(std::string_view question) {
  for (;;) {
    print(question);
    const std::string answer = upper(read_line());
    if (answer == "Y") return true;
    if (answer == "N" || answer.starts_with(kEndOfText)) return false;
  }
}

void Command::del(std::string_view args) {
  switches_.clear();
  const auto ops = operands(args);
  if (!ops) return;
  if (ops->empty()) return fail("Required parameter missing");
  if (!drives_known(*ops)) return;
  std::string pattern = (*ops)[0];
  if (is_directory(pattern))
    pattern += is_separator(pattern.back()) || pattern.back() == ':' ? "*.*" : "\\*.*";
  const auto [dir, name] = split_path(pattern);
  const std::string fitted =
      fit_template("ABCDEFGH.IJK", name.find('.') == std::string::npos ? name + ".*" : name);
  if (fitted == "ABCDEFGH.IJK" && has_wildcard(name)) {
    if (!confirm("All files in directory will be deleted!\r\nAre you sure (Y/N)?")) return;
  }
  const std::vector<DosDirEntry> found = find_all(pattern, 0);
  const std::optional<std::string> full_dir = directory_of(dir);
  if (found.empty() || !full_dir) return fail("File not found");
  // A file that cannot be removed gets its message and the loop goes on to the next.
  for (const DosDirEntry& e : found) {
    const DosError error = remove(in_directory(*full_dir, e.name));
    if (error != DosError::None) fail(error == DosError::AccessDenied ? "Access denied" : "File not found");
  }
}

void Command::ren(std::string_view args) {
  switches_.clear();
  const auto ops = operands(args);
  if (!ops) return;
  if (ops->size() < 2) return fail("Required parameter missing");
  if (!drives_known(*ops)) return;
  const std::string& to = (*ops)[1];
  if (!split_path(to).first.empty()) return fail("Invalid parameter");
  const std::optional<std::string> dir = directory_of(split_path((*ops)[0]).first);
  const std::vector<DosDirEntry> found = find_all((*ops)[0], 0);
  bool failed = found.empty() || !dir;
  // Without a directory the loop gets an empty list, so *dir is not read unset. One failed rename
  // does not stop the others; they share one message at the end.
  for (const DosDirEntry& e : dir ? found : std::vector<DosDirEntry>{}) {
    failed |=
        rename(in_directory(*dir, e.name), in_directory(*dir, fit_template(e.name, to))) != DosError::None;
  }
  if (failed) fail("Duplicate file name or file not found");
}

void Command::type(std::string_view args) {
  switches_.clear();
  const auto ops = operands(args);
  if (!ops) return;
  if (ops->empty()) return fail("Required parameter missing");
  if (!drives_known(*ops)) return;
  if (has_wildcard((*ops)[0])) return fail("Invalid filename or file not found");
  const DosResult<uint16_t> in = open((*ops)[0], pc::OpenAccess::Read);
  if (!in.ok()) return fail(in.error == DosError::AccessDenied ? "Access denied" : "File not found");
  for (;;) {
    // kPathB is also where create_beside puts a path, so nothing that stores a name there may run
    // between this read and the write below.
    const DosResult<uint16_t> r = pc::read_file(*m_, in.value, at(kPathB), kOutBytes);
    if (!r.ok() || r.value == 0) break;
    uint16_t n = r.value;
    bool eof = false;
    for (uint16_t i = 0; i < n; ++i) {
      if (m_->read8(data_, static_cast<uint16_t>(kPathB + i)) == kEndOfText) {
        n = i;
        eof = true;
        break;
      }
    }
    pc::write_file(*m_, 1, at(kPathB), n);
    if (eof) break;
  }
  pc::close_file(*m_, in.value);
}

}  // namespace qim::shell::detail
