#include "shell/command.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/calls.h"
#include "pc/dos/kernel.h"

namespace qim::shell {

namespace {

using pc::DosDirEntry;
using pc::DosError;
using pc::DosResult;
using pc::Machine;
using pc::Process;
using pc::Regs;

// The image above the PSP: COMMAND's data, then its stack up to the top.
//   000h  path or program name (ASCIIZ, 128 bytes)     080h  EXEC parameter block
//   090h  command tail (length, text, CR)              110h  a blank FCB for both FCB pointers
//   120h  the buffered-input line (max, count, text)   1B0h  the search DTA
//   1E0h  second path (ASCIIZ, 128 bytes)              260h  output buffer (128 bytes), or 71A6h's block
//   2E0h  current directory from 47h (64 bytes)        320h-400h  stack
constexpr uint16_t kImageParas = 0x40;
constexpr uint16_t kPathA = 0x000;
constexpr uint16_t kExecParams = 0x080;
constexpr uint16_t kTail = 0x090;
constexpr uint16_t kFcb = 0x110;
constexpr uint16_t kLine = 0x120;
constexpr uint8_t kLineMax = 128;  // the line DOS reads: 127 characters and the CR
constexpr uint16_t kDta = 0x1B0;
constexpr uint16_t kPathB = 0x1E0;
constexpr uint16_t kOut = 0x260;
constexpr uint16_t kOutBytes = 0x80;
constexpr uint16_t kInfo = 0x260;
constexpr uint16_t kCwd = 0x2E0;
constexpr size_t kMaxPath = 127;
constexpr size_t kMaxTail = 126;

constexpr uint16_t kCopyBufferParas = 0x0FFF;  // 65520 bytes: the most one read can take
constexpr char kEndOfText = 0x1A;              // Ctrl+Z: where a copy from a device ends
constexpr int kMaxMemBlocks = 4096;            // MEM stops listing after as many blocks

constexpr std::string_view kVersion = "QIM DOS Version 5.00";

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=';
}
bool is_separator(char c) {
  return c == '\\' || c == '/';
}
bool has_wildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// "1,234,567"
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string pad_left(std::string_view s, size_t width) {
  return std::string(width > s.size() ? width - s.size() : 0, ' ') + std::string(s);
}
std::string pad_right(std::string_view s, size_t width) {
  return std::string(s) + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// The words of an argument text, split at blanks as COMMAND splits them.
std::vector<std::string> words(std::string_view args) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && is_blank(args[i])) ++i;
    size_t j = i;
    while (j < args.size() && !is_blank(args[j])) ++j;
    if (j > i) out.emplace_back(args.substr(i, j - i));
    i = j;
  }
  return out;
}

// The directory part of a path with its separator ("PICS\", "C:\", "C:") and the name after it.
std::pair<std::string, std::string> split_path(std::string_view path) {
  size_t cut = 0;
  if (path.size() >= 2 && path[1] == ':') cut = 2;
  for (size_t i = cut; i < path.size(); ++i) {
    if (is_separator(path[i])) cut = i + 1;
  }
  return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

// A name fitted to a REN or COPY template: '?' keeps the source's character, '*' the rest of its field.
std::string fit_template(std::string_view name, std::string_view pattern) {
  auto split = [](std::string_view s) {
    const size_t dot = s.find('.');
    return std::pair{s.substr(0, dot),
                     dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1)};
  };
  const auto [base, ext] = split(name);
  const auto [tbase, text] = split(pattern);
  auto field = [](std::string_view src, std::string_view t, size_t width) {
    std::string out;
    for (size_t i = 0; i < t.size() && out.size() < width; ++i) {
      if (t[i] == '*') {
        if (i < src.size()) out += src.substr(i, width - out.size());
        break;
      }
      if (t[i] == '?') {
        if (i < src.size()) out.push_back(src[i]);
      } else {
        out.push_back(t[i]);
      }
    }
    return out;
  };
  const std::string b = field(base, tbase, 8);
  const std::string e = field(ext, text, 3);
  return upper(e.empty() ? b : b + "." + e);
}

class Command final : public pc::HostProgram {
 public:
  void main(Process& p) override {
    m_ = &p.machine();
    data_ = p.data_segment();
    pc::set_dta(*m_, at(kDta));
    const std::string tail = p.command_tail();
    const std::vector<std::string> switches = words(tail);
    if (!switches.empty() && upper(switches[0]) == "/C") {
      const size_t at = upper(tail).find("/C");
      run_line(tail.substr(at + 2));
      end(status_);
    }
    Regs mode{.ax = 0x0003};
    m_->int86(0x10, mode);
    bool spaced = false;
    for (;;) {
      if (echo_) print(std::string(spaced ? "\r\n" : "") + current_directory() + ">");
      p.dos().set_prompt_waiting(p.psp_segment());
      const std::string line = read_line();
      p.dos().set_prompt_waiting(0);
      spaced = run_line(line);
    }
  }

 private:
  // ---- DOS ---------------------------------------------------------------------------------------------
  // A place in COMMAND's data.
  pc::FarPtr at(uint16_t off) const { return {data_, off}; }

  [[noreturn]] void end(uint8_t code) {
    pc::end_program(*m_, code);
    throw pc::MachineFault("COMMAND: DOS did not end the program");
  }

  // A name for DOS at `off`, whole: a name longer than DOS takes is not placed (false), because cut to
  // fit it would name another file. The callers answer it as DOS answers such a name, with error 3.
  bool put_name(uint16_t off, std::string_view s) {
    if (s.size() > kMaxPath) return false;
    m_->write_block(data_, off, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    m_->write8(data_, static_cast<uint16_t>(off + s.size()), 0);
    return true;
  }

  // The DOS calls that take a name, each refusing a name that does not fit as DOS refuses it.
  DosResult<uint16_t> open(std::string_view name, pc::OpenAccess access) {
    if (!put_name(kPathA, name)) return {0, DosError::PathNotFound};
    return pc::open_file(*m_, at(kPathA), access);
  }
  DosResult<uint16_t> create(std::string_view name) {
    if (!put_name(kPathB, name)) return {0, DosError::PathNotFound};
    return pc::create_file(*m_, at(kPathB), 0);
  }
  DosError remove(std::string_view name) {
    if (!put_name(kPathA, name)) return DosError::PathNotFound;
    return pc::delete_file(*m_, at(kPathA));
  }
  DosError rename(std::string_view from, std::string_view to) {
    if (!put_name(kPathA, from) || !put_name(kPathB, to)) return DosError::PathNotFound;
    return pc::rename_file(*m_, at(kPathA), at(kPathB));
  }
  DosError replace(std::string_view from, std::string_view to) {
    if (!put_name(kPathA, from) || !put_name(kPathB, to)) return DosError::PathNotFound;
    return pc::replace_file(*m_, at(kPathA), at(kPathB));
  }
  DosResult<uint8_t> attributes(std::string_view name) {
    if (!put_name(kPathA, name)) return {0, DosError::PathNotFound};
    return pc::file_attributes(*m_, at(kPathA));
  }
  using DirectoryCall = DosError (*)(Machine&, pc::FarPtr);
  DosError directory_call(DirectoryCall call, std::string_view name) {
    if (!put_name(kPathA, name)) return DosError::PathNotFound;
    return call(*m_, at(kPathA));
  }

  void print(std::string_view s) {
    while (!s.empty()) {
      const std::string_view piece = s.substr(0, kOutBytes);
      m_->write_block(data_, kOut, std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
      pc::write_file(*m_, 1, at(kOut), static_cast<uint16_t>(piece.size()));
      s.remove_prefix(piece.size());
    }
  }
  void say(std::string_view line) { print(std::string(line) + "\r\n"); }
  void fail(std::string_view message) {
    say(message);
    status_ = 1;
  }

  std::string read_line() {
    m_->write8(data_, kLine, kLineMax);
    pc::buffered_input(*m_, at(kLine));
    const uint8_t n = m_->read8(data_, kLine + 1);
    std::string line(n, '\0');
    m_->read_block(data_, kLine + 2, std::span(reinterpret_cast<uint8_t*>(line.data()), line.size()));
    print("\n");  // buffered input ends the line with a carriage return only
    return line;
  }

  std::string current_directory() {
    pc::current_directory(*m_, at(kCwd));
    return "C:\\" + m_->read_asciiz(data_, kCwd, 64);
  }

  // The full DOS form of a path, "C:\PICS\NAME.QIM", as DOS gives it (60h): what the directory listing
  // shows and what tells a copy onto itself. Nothing when DOS refuses the path.
  std::optional<std::string> canonical(std::string_view path) {
    if (!put_name(kPathA, path) || pc::truename(*m_, at(kPathA), at(kPathB)) != DosError::None)
      return std::nullopt;
    return m_->read_asciiz(data_, kPathB, kMaxPath + 1);
  }

  // The full DOS name of a directory ("PICS.", "..\\", "C:", ""): names built from it and a found name
  // are as short as DOS makes them, so they never outgrow what DOS takes, however the directory was
  // spelled.
  std::optional<std::string> directory_of(std::string_view directory) {
    const bool bare = directory.empty() || is_separator(directory.back()) || directory.back() == ':';
    return canonical(std::string(directory) + (bare ? "." : "\\."));
  }
  static std::string in_directory(const std::string& full_directory, std::string_view name) {
    return full_directory + (full_directory.back() == '\\' ? "" : "\\") + std::string(name);
  }

  // A device's full DOS name has a slash after the drive (C:/CON), as 60h gives it.
  bool is_device(std::string_view path) {
    const std::optional<std::string> full = canonical(path);
    return full && full->starts_with("C:/");
  }

  bool is_directory(std::string_view path) {
    if (path.empty()) return true;
    const auto [dir, name] = split_path(path);
    if (name.empty() || name == "." || name == "..") return true;
    if (has_wildcard(name)) return false;
    const DosResult<uint8_t> a = attributes(path);
    return a.ok() && (a.value & pc::kAttrDirectory) != 0;
  }

  // Two names are one file when DOS resolves them to one truename or, since a host drive lets one file
  // have two names (a hard link), when 71A6h gives the two open files one identity.
  bool same_file(std::string_view a, std::string_view b) {
    const std::optional<std::string> full_a = canonical(a);
    if (full_a && full_a == canonical(b)) return true;
    const std::optional<pc::FileIdentity> id_a = identity(a);
    return id_a && id_a == identity(b);
  }
  std::optional<pc::FileIdentity> identity(std::string_view name) {
    const DosResult<uint16_t> h = open(name, pc::OpenAccess::Read);
    if (!h.ok()) return std::nullopt;
    const DosResult<pc::FileInformation> info = pc::file_information(*m_, h.value, at(kInfo));
    pc::close_file(*m_, h.value);
    if (!info.ok()) return std::nullopt;
    return info.value.identity;
  }

  // A drive letter that DOS does not know (36h answers FFFFh): DOS's answer is the prompt's.
  bool known_drive(std::string_view path) {
    if (path.size() < 2 || path[1] != ':') return true;
    const char letter = upper(path.substr(0, 1))[0];
    if (letter < 'A' || letter > 'Z') return false;
    return pc::disk_free_space(*m_, static_cast<uint8_t>(letter - 'A' + 1)).ok();
  }
  bool drives_known(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      if (!known_drive(p)) {
        fail("Invalid drive");
        return false;
      }
    }
    return true;
  }

  // Every entry that a pattern matches, as find first and find next report them.
  std::vector<DosDirEntry> find_all(std::string_view pattern, uint8_t attributes) {
    std::vector<DosDirEntry> out;
    if (!put_name(kPathA, pattern)) return out;
    for (DosError e = pc::find_first(*m_, at(kPathA), attributes); e == DosError::None;
         e = pc::find_next(*m_)) {
      DosDirEntry found = pc::found_entry(*m_, at(kDta));
      // Find first lets directories through with the mask; a file search keeps to files.
      if ((attributes & pc::kAttrDirectory) != 0 || (found.attributes & pc::kAttrDirectory) == 0) {
        out.push_back(std::move(found));
      }
    }
    return out;
  }

  // ---- the line ---------------------------------------------------------------------------------------
  // Carries out a line; returns whether it was a command (a blank line before the next prompt).
  bool run_line(std::string_view line) {
    status_ = 0;
    while (!line.empty() && (is_blank(line.front()) || line.front() == '@')) line.remove_prefix(1);
    while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return false;
    if (line.size() == 2 && line[1] == ':') {
      if (!known_drive(line)) fail("Invalid drive");
      return true;
    }
    size_t end = 0;
    while (end < line.size() && !is_blank(line[end]) && !is_separator(line[end]) && line[end] != '.' &&
           line[end] != '+' && line[end] != ':') {
      ++end;
    }
    const std::string word = upper(line.substr(0, end));
    const std::string_view args = line.substr(end);
    struct Internal {
      std::string_view name;
      void (Command::*run)(std::string_view);
    };
    static constexpr Internal kInternal[] = {
        {"DIR", &Command::dir},   {"CD", &Command::cd},   {"CHDIR", &Command::cd},   {"MD", &Command::md},
        {"MKDIR", &Command::md},  {"RD", &Command::rd},   {"RMDIR", &Command::rd},   {"DEL", &Command::del},
        {"ERASE", &Command::del}, {"REN", &Command::ren}, {"RENAME", &Command::ren}, {"COPY", &Command::copy},
        {"TYPE", &Command::type}, {"CLS", &Command::cls}, {"VER", &Command::ver},    {"ECHO", &Command::echo},
        {"EXIT", &Command::exit}, {"MEM", &Command::mem},
    };
    for (const Internal& c : kInternal) {
      if (word == c.name) {
        (this->*c.run)(args);
        return c.run != &Command::cls;  // after CLS the prompt is on the top line
      }
    }
    run_program(line);
    return true;
  }

  void run_program(std::string_view line) {
    size_t end = 0;
    while (end < line.size() && !is_blank(line[end]) && line[end] != '/') ++end;
    const std::string_view name = line.substr(0, end);
    const std::string_view tail = line.substr(end, kMaxTail);
    if (!put_name(kPathA, name)) return fail("Bad command or file name");
    m_->write8(data_, kTail, static_cast<uint8_t>(tail.size()));
    m_->write_block(data_, kTail + 1, std::span(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
    m_->write8(data_, static_cast<uint16_t>(kTail + 1 + tail.size()), '\r');
    m_->fill(data_, kFcb, 0, 16);
    m_->fill(data_, kFcb + 1, ' ', 11);
    m_->write16(data_, kExecParams, 0);  // the child gets a copy of the master environment
    m_->write_far(data_, kExecParams + 2, at(kTail));
    m_->write_far(data_, kExecParams + 6, at(kFcb));
    m_->write_far(data_, kExecParams + 10, at(kFcb));
    if (const DosError e = pc::exec_program(*m_, at(kPathA), at(kExecParams)); e != DosError::None) {
      fail(e == DosError::InsufficientMemory ? "Program too big to fit in memory"
                                             : "Bad command or file name");
      return;
    }
    status_ = pc::child_exit(*m_).code;
  }

  // ---- internal commands ------------------------------------------------------------------------------
  // The first word that is no switch; switches other than those in `allowed` are refused.
  std::optional<std::vector<std::string>> operands(std::string_view args, std::string_view allowed = {}) {
    std::vector<std::string> out;
    // A switch may follow a word without a blank: "DIR/W", "DIR *.QIM/W".
    std::string spaced;
    for (const char c : args) {
      if (c == '/') spaced.push_back(' ');
      spaced.push_back(c);
    }
    for (const std::string& w : words(spaced)) {
      if (w.front() == '/') {
        const std::string sw = upper(w);
        if (sw.size() != 2 || allowed.find(sw[1]) == std::string_view::npos) {
          fail("Invalid switch - " + w);
          return std::nullopt;
        }
        switches_ += sw[1];
        continue;
      }
      out.push_back(w);
    }
    return out;
  }

  std::string dir_pattern(std::string path) {
    if (path.empty()) return "*.*";
    if (is_separator(path.back()) || path.back() == ':') return path + "*.*";
    if (is_directory(path)) return path + "\\*.*";
    const auto [dir, name] = split_path(path);
    if (name.find('.') == std::string::npos) return path + ".*";
    return path;
  }

  void dir(std::string_view args) {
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
      const bool dots = e.name == "." || e.name == "..";
      const std::string base = dots ? e.name : e.name.substr(0, dot);
      const std::string ext = dots || dot == std::string::npos ? "" : e.name.substr(dot + 1);
      const bool is_dir = (e.attributes & pc::kAttrDirectory) != 0;
      if (!is_dir) bytes += e.size_bytes;
      if (wide) {
        const std::string cell = is_dir ? "[" + e.name + "]" : pad_right(base, 8) + "." + pad_right(ext, 3);
        wide_line += pad_right(cell, 16);
        if (wide_line.size() == 80) {
          say(wide_line.substr(0, wide_line.find_last_not_of(' ') + 1));
          wide_line.clear();
        }
        continue;
      }
      std::string line = pad_right(base, 8) + " " + pad_right(ext, 3);
      line += is_dir ? " <DIR>    " : pad_left(std::to_string(e.size_bytes), 10);
      say(line + " " + date_text(e.date) + "  " + time_text(e.time));
    }
    if (!wide_line.empty()) say(wide_line.substr(0, wide_line.find_last_not_of(' ') + 1));
    const DosResult<pc::DosFreeSpace> space = pc::disk_free_space(*m_);
    const uint64_t free_bytes = space.ok() ? space.value.free_bytes() : 0;
    say(pad_left(std::to_string(found.size()), 9) + " file(s)" + pad_left(grouped(bytes), 15) + " bytes");
    say(pad_left(grouped(free_bytes), 32) + " bytes free");
  }

  static std::string date_text(uint16_t date) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u-%02u-%02u", (date >> 5) & 0x0Fu, date & 0x1Fu,
                  (1980u + (date >> 9)) % 100u);
    return buf;
  }
  static std::string time_text(uint16_t time) {
    const unsigned h = time >> 11;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%2u:%02u%c", h % 12 == 0 ? 12 : h % 12, (time >> 5) & 0x3Fu,
                  h < 12 ? 'a' : 'p');
    return buf;
  }

  void cd(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops || !drives_known(*ops)) return;
    if (ops->empty() || upper((*ops)[0]) == "C:") {
      say(current_directory());
      return;
    }
    if (directory_call(pc::change_directory, (*ops)[0]) != DosError::None) fail("Invalid directory");
  }

  void md(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    if (!drives_known(*ops)) return;
    if (directory_call(pc::make_directory, (*ops)[0]) != DosError::None) fail("Unable to create directory");
  }

  void rd(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    if (!drives_known(*ops)) return;
    const DosError e = directory_call(pc::remove_directory, (*ops)[0]);
    if (e == DosError::None) return;
    if (e == DosError::CurrentDirectory) return fail("Attempt to remove current directory - " + (*ops)[0]);
    fail("Invalid path, not directory,\r\nor directory not empty");
  }

  // Y or N on a line of its own, as DOS asks before it empties a directory. The end of input (Ctrl+Z)
  // is a No: nothing is deleted that no one agreed to.
  bool confirm(std::string_view question) {
    for (;;) {
      print(question);
      const std::string answer = upper(read_line());
      if (answer == "Y") return true;
      if (answer == "N" || answer.starts_with(kEndOfText)) return false;
    }
  }

  void del(std::string_view args) {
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
    for (const DosDirEntry& e : found) {
      const DosError error = remove(in_directory(*full_dir, e.name));
      if (error != DosError::None) fail(error == DosError::AccessDenied ? "Access denied" : "File not found");
    }
  }

  void ren(std::string_view args) {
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
    for (const DosDirEntry& e : dir ? found : std::vector<DosDirEntry>{}) {
      failed |=
          rename(in_directory(*dir, e.name), in_directory(*dir, fit_template(e.name, to))) != DosError::None;
    }
    if (failed) fail("Duplicate file name or file not found");
  }

  // A source of a copy: the name shown while it is copied, the name DOS opens and how it is read.
  struct Source {
    std::string shown;
    std::string name;
    bool device{false};
    bool text{false};  // read up to its first Ctrl+Z
  };

  // A name of a COPY line and the /A or /B that applies to it (0: none, the copy's default).
  struct CopyName {
    std::string text;
    char mode{0};
  };
  struct CopyLine {
    std::vector<CopyName> sources;  // the first name and every one after a '+'
    std::optional<CopyName> target;
    char last_mode{0};  // the switch in force at the end, for a target left out
  };

  // The words of COPY's line as DOS reads them: '+' joins sources, blanks or not around it; /A and /B
  // apply to the name before them and to every name after them until the next one (before any name,
  // to all of them); /V and /Y change nothing here.
  std::optional<CopyLine> copy_line(std::string_view args) {
    std::vector<std::string> tokens;
    std::string word;
    auto flush = [&] {
      if (!word.empty()) tokens.push_back(std::move(word));
      word.clear();
    };
    for (size_t i = 0; i < args.size(); ++i) {
      const char c = args[i];
      if (is_blank(c) || c == '+' || c == '/') flush();
      if (is_blank(c)) continue;
      if (c == '+') {
        tokens.emplace_back("+");
        continue;
      }
      word.push_back(c);
    }
    flush();
    CopyLine line;
    bool joined = false;
    for (const std::string& t : tokens) {
      if (t == "+") {
        joined = true;
        continue;
      }
      if (t.front() == '/') {
        const std::string sw = upper(t);
        if (sw.size() != 2 || std::string_view("ABVY").find(sw[1]) == std::string_view::npos) {
          fail("Invalid switch - " + t);
          return std::nullopt;
        }
        if (sw[1] == 'A' || sw[1] == 'B') {
          line.last_mode = sw[1];
          CopyName* before = line.target            ? &*line.target
                             : line.sources.empty() ? nullptr
                                                    : &line.sources.back();
          if (before != nullptr) before->mode = sw[1];
        }
        continue;
      }
      const CopyName name{t, line.last_mode};
      if (line.sources.empty() || joined) {
        line.sources.push_back(name);
      } else if (!line.target) {
        line.target = name;
      }
      joined = false;
    }
    return line;
  }

  // The files one source name stands for, added to `sources`; true when it was a pattern.
  bool add_sources(const CopyName& from, char default_mode, std::vector<Source>& sources) {
    std::string source = from.text;
    const bool text = (from.mode != 0 ? from.mode : default_mode) == 'A';
    if (is_device(source)) {
      sources.push_back({upper(source), source, true, true});
      return false;
    }
    if (is_directory(source)) source += is_separator(source.back()) || source.back() == ':' ? "*.*" : "\\*.*";
    const auto [dir, name] = split_path(source);
    const std::optional<std::string> full_dir = directory_of(dir);
    for (const DosDirEntry& e : full_dir ? find_all(source, 0) : std::vector<DosDirEntry>{})
      sources.push_back({upper(dir + e.name), in_directory(*full_dir, e.name), false, text});
    return has_wildcard(name);
  }

  // COPY source[+source...] [target], each name with its /A or /B. A join (sources with '+', or a
  // pattern onto one file) reads its sources as text and ends the target with Ctrl+Z unless /B says
  // otherwise, as DOS does; a copy of one file to one file is binary unless /A says otherwise. A join
  // whose target is its first source adds the others to it (COPY A+B A, or COPY A+B); one whose target
  // is a later source is refused, as DOS refuses it, before anything is written.
  void copy(std::string_view args) {
    switches_.clear();
    const std::optional<CopyLine> line = copy_line(args);
    if (!line) return;
    if (line->sources.empty()) return fail("Required parameter missing");
    std::vector<std::string> names;
    for (const CopyName& n : line->sources) names.push_back(n.text);
    if (line->target) names.push_back(line->target->text);
    if (!drives_known(names)) return say(copied(0));

    const bool plus = line->sources.size() > 1;
    // Only a join by pattern is known after the search; a '+' join is one from the start.
    std::vector<Source> sources;
    bool many = false;
    for (const CopyName& n : line->sources) {
      const size_t before = sources.size();
      many |= add_sources(n, plus ? 'A' : 0, sources);
      // A join is refused whole when one of its names finds nothing, so that no part is taken for all.
      if (plus && sources.size() == before) {
        fail("File not found");
        return say(copied(0));
      }
    }
    if (sources.empty()) {
      fail("File not found");
      return say(copied(0));
    }

    const std::string target = line->target ? line->target->text : std::string{};
    const bool to_device = !target.empty() && is_device(target);
    const bool into_directory = !to_device && (target.empty() || is_directory(target));
    const bool join =
        plus || (!into_directory && !to_device && many && !has_wildcard(split_path(target).second));
    // The default of a pattern's join is text too, for its sources and its target.
    if (join && !plus) {
      for (size_t i = 0; i < sources.size(); ++i)
        sources[i].text = sources[i].device || line->sources[0].mode != 'B';
    }
    const char target_switch = line->target ? line->target->mode : line->last_mode;
    const bool end_mark = !to_device && (target_switch != 0 ? target_switch == 'A' : join);
    const std::string target_name = into_directory ? std::string{} : split_path(target).second;
    const std::optional<std::string> target_dir =
        directory_of(into_directory ? target : split_path(target).first);
    if (!to_device && !target_dir) {
      fail("File creation error");
      return say(copied(0));
    }
    auto target_of = [&](const Source& from) {
      if (to_device) return target;
      const std::string leaf =
          from.device ? from.shown.substr(split_path(from.shown).first.size()) : split_path(from.name).second;
      return in_directory(*target_dir, into_directory ? leaf : fit_template(leaf, target_name));
    };
    // A '+' join without a target goes into its first source.
    const std::string join_target = plus && target.empty() && !sources[0].device ? sources[0].name
                                    : !into_directory && !to_device && !has_wildcard(target_name)
                                        ? in_directory(*target_dir, target_name)
                                        : target_of(sources[0]);

    const uint16_t paras = std::min<uint16_t>(pc::largest_free_block(*m_), kCopyBufferParas);
    const DosResult<uint16_t> got =
        paras == 0 ? DosResult<uint16_t>{0, DosError::InsufficientMemory} : pc::allocate_memory(*m_, paras);
    if (!got.ok()) return fail("Insufficient memory");
    const Buffer buffer{got.value, static_cast<uint16_t>(uint32_t{paras} * 16)};

    int copied_files = 0;
    if (join) {
      std::vector<const Source*> all;
      for (const Source& from : sources) all.push_back(&from);
      if (make(all, join_target, buffer, {.listed = true, .stamped = false, .end_mark = end_mark}))
        copied_files = 1;
    } else {
      for (const Source& from : sources) {
        if (many) say(from.shown);
        if (!make({&from}, target_of(from), buffer, {.listed = false, .stamped = true, .end_mark = end_mark}))
          break;
        ++copied_files;
      }
    }
    pc::free_memory(*m_, buffer.segment);
    say(copied(copied_files));
  }

  static std::string copied(int files) { return pad_left(std::to_string(files), 9) + " file(s) copied"; }

  struct Buffer {
    uint16_t segment{0};
    uint16_t bytes{0};
  };

  // Makes `to` of the sources in order. A file is written under a temporary name beside it and takes
  // the name only when every source has been read whole: a first source that is the target itself (a
  // join into it), or one that fails half-way, is never lost. A device takes the data as it comes.
  struct MakeHow {
    bool listed{false};    // each source's name is shown as it is read
    bool stamped{false};   // the file gets the date and time of its one source
    bool end_mark{false};  // a Ctrl+Z ends the file, as a text target's end
  };
  bool make(const std::vector<const Source*>& sources, const std::string& to, Buffer buffer, MakeHow how) {
    const bool listed = how.listed;
    const bool stamped = how.stamped;
    const bool device = is_device(to);
    if (!device && sources.size() == 1 && !sources[0]->device && same_file(sources[0]->name, to)) {
      if (listed) say(sources[0]->shown);
      fail("File cannot be copied onto itself");
      return false;
    }
    // DOS cuts its target before it reads a later source that is the target; here nothing is written.
    for (size_t i = 1; i < sources.size() && !device; ++i) {
      if (!sources[i]->device && same_file(sources[i]->name, to)) {
        fail("Content of destination lost before copy");
        return false;
      }
    }
    std::string temporary;
    const DosResult<uint16_t> out = device ? create(to) : create_beside(to, temporary);
    if (!out.ok()) {
      fail(out.error == DosError::AccessDenied ? "Access denied" : "File creation error");
      return false;
    }
    auto give_up = [&](std::string_view why) {
      pc::close_file(*m_, out.value);
      if (!device) remove(temporary);
      fail(why);
      return false;
    };
    for (const Source* from : sources) {
      if (listed) say(from->shown);
      const DosResult<uint16_t> in = open(from->name, pc::OpenAccess::Read);
      if (!in.ok()) return give_up(in.error == DosError::AccessDenied ? "Access denied" : "File not found");
      const bool whole = pump(in.value, out.value, buffer, from->device || from->text);
      if (whole && stamped && !from->device && !device) {
        // The source's stamp; should DOS not give it, the 0 of the registers it left, as before.
        pc::set_file_time(*m_, out.value, pc::file_time(*m_, in.value).value);
      }
      pc::close_file(*m_, in.value);
      if (!whole) return give_up("Insufficient disk space");
    }
    if (how.end_mark && !device) {
      m_->write8(buffer.segment, 0, kEndOfText);
      const DosResult<uint16_t> w = pc::write_file(*m_, out.value, {buffer.segment, 0}, 1);
      if (!w.ok() || w.value != 1) return give_up("Insufficient disk space");
    }
    pc::close_file(*m_, out.value);
    if (device) return true;
    // The new file takes the place of the old one in one step, so that no moment has neither; a
    // read-only file stays, and so does its name.
    if (const DosError e = replace(temporary, to); e != DosError::None) {
      remove(temporary);
      fail(e == DosError::AccessDenied && attributes(to).ok() ? "Access denied" : "File creation error");
      return false;
    }
    return true;
  }

  // A new file under a name of DOS's own in the directory of `name` (5Ah): a temporary that DOS takes
  // away however the session ends, until it is renamed onto its target.
  DosResult<uint16_t> create_beside(const std::string& name, std::string& made) {
    const std::optional<std::string> full = canonical(name);
    if (!full) return {0, DosError::PathNotFound};
    const std::string dir = split_path(*full).first;
    if (!put_name(kPathB, dir)) return {0, DosError::PathNotFound};
    const DosResult<uint16_t> h = pc::create_temporary_file(*m_, at(kPathB), 0);
    if (h.ok()) made = m_->read_asciiz(data_, kPathB, kMaxPath + 1);
    return h;
  }

  // Moves a source's bytes to `out`; from a device up to its end-of-text mark. False when the output
  // took fewer bytes than it was given.
  bool pump(uint16_t in, uint16_t out, Buffer buffer, bool until_end_of_text) {
    for (;;) {
      const DosResult<uint16_t> r = pc::read_file(*m_, in, {buffer.segment, 0}, buffer.bytes);
      if (!r.ok() || r.value == 0) return true;
      uint16_t n = r.value;
      bool end = false;
      if (until_end_of_text) {
        for (uint16_t i = 0; i < n; ++i) {
          if (m_->read8(buffer.segment, i) == kEndOfText) {
            n = i;
            end = true;
            break;
          }
        }
      }
      if (n > 0) {  // a write of nothing would set the end of the file
        const DosResult<uint16_t> w = pc::write_file(*m_, out, {buffer.segment, 0}, n);
        if (!w.ok() || w.value != n) return false;
      }
      if (end) return true;
    }
  }

  void type(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    if (!drives_known(*ops)) return;
    if (has_wildcard((*ops)[0])) return fail("Invalid filename or file not found");
    const DosResult<uint16_t> in = open((*ops)[0], pc::OpenAccess::Read);
    if (!in.ok()) return fail(in.error == DosError::AccessDenied ? "Access denied" : "File not found");
    for (;;) {
      const DosResult<uint16_t> r = pc::read_file(*m_, in.value, at(kPathB), kOutBytes);
      if (!r.ok() || r.value == 0) break;
      uint16_t n = r.value;
      bool eof = false;
      for (uint16_t i = 0; i < n; ++i) {
        if (m_->read8(data_, static_cast<uint16_t>(kPathB + i)) == 0x1A) {  // end of text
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

  void cls(std::string_view) {
    Regs scroll{.ax = 0x0600, .bx = 0x0700, .cx = 0x0000, .dx = 0x184F};
    m_->int86(0x10, scroll);
    Regs home{.ax = 0x0200, .bx = 0x0000, .dx = 0x0000};
    m_->int86(0x10, home);
  }

  void ver(std::string_view) {
    say("");
    say(kVersion);
  }

  void echo(std::string_view args) {
    if (!args.empty() && (args.front() == '.' || args.front() == '/')) {
      say(args.substr(1));
      return;
    }
    std::string_view text = args;
    if (!text.empty()) text.remove_prefix(1);
    const std::string word = upper(text);
    if (words(text).empty()) return say(echo_ ? "ECHO is on" : "ECHO is off");
    if (word == "ON" || word == "OFF") {
      echo_ = word == "ON";
      return;
    }
    say(text);
  }

  void exit(std::string_view) { end(0); }

  // ---- MEM --------------------------------------------------------------------------------------------
  void mem(std::string_view) {
    const uint16_t first = pc::first_mcb(*m_);
    say("");
    say("Segment         Bytes  Owner     Type");
    say("-------  ------------  --------  -----------");
    uint64_t free_bytes = 0;
    uint64_t largest = 0;
    int blocks = 0;
    const pc::McbWalk walked = pc::walk_mcbs(*m_, first, [&](const pc::Mcb& b) {
      const uint16_t owner = b.owner();
      const uint64_t bytes = uint64_t{b.size_paras()} * 16;
      std::string who;
      std::string what;
      if (owner == pc::mcb::kOwnerFree) {
        what = "free";
        free_bytes += bytes;
        largest = std::max(largest, bytes);
      } else {
        who = owner_name(owner);
        if (b.block() == owner) {
          what = "program";
        } else if (may_be_psp(owner) && b.block() == m_->read16(owner, pc::psp::kEnvironment)) {
          what = "environment";
        } else {
          what = "data";
        }
      }
      char segment[8];
      std::snprintf(segment, sizeof segment, "%04Xh", b.block());
      say(pad_right(segment, 7) + "  " + pad_left(grouped(bytes), 12) + "  " + pad_right(who, 8) + "  " +
          what);
      return ++blocks < kMaxMemBlocks;
    });
    if (walked == pc::McbWalk::Broken) {
      say("Memory control blocks destroyed");
      status_ = 1;
      return;
    }
    say("");
    say(pad_left(grouped(free_bytes), 12) + " bytes free");
    say(pad_left(grouped(largest), 12) + " bytes in the largest free block");
  }

  // An owner above the first control block can be a program's PSP (8, DOS, cannot).
  static bool may_be_psp(uint16_t owner) { return owner > pc::dosdata::kFirstMcb; }

  // The program name of a PSP, from the control block of its own memory.
  std::string owner_name(uint16_t owner) {
    if (owner == pc::mcb::kOwnerDos) return "DOS";
    std::string name;
    if (const pc::Mcb own(*m_, static_cast<uint16_t>(owner - 1)); may_be_psp(owner) && own.owner() == owner) {
      name = own.name();
      for (char& c : name) {
        if (c < 0x20 || c >= 0x7F) c = '?';
      }
    }
    if (!name.empty()) return name;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04Xh", owner);
    return buf;
  }

  Machine* m_{nullptr};
  uint16_t data_{0};
  bool echo_{true};
  uint8_t status_{0};
  std::string switches_;
};

}  // namespace

void register_command(pc::ProgramRegistry& programs) {
  programs.add("COMMAND", kImageParas, [] { return std::make_unique<Command>(); });
}

}  // namespace qim::shell
