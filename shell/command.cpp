#include "shell/command.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/kernel.h"

namespace qim::shell {

namespace {

using pc::FarPtr;
using pc::Machine;
using pc::Process;
using pc::Regs;

// The image above the PSP: COMMAND's data, then its stack up to the top.
//   000h  path or program name (ASCIIZ, 128 bytes)     080h  EXEC parameter block
//   090h  command tail (length, text, CR)              110h  a blank FCB for both FCB pointers
//   120h  the buffered-input line (max, count, text)   1B0h  the search DTA
//   1E0h  second path (ASCIIZ, 128 bytes)              260h  output buffer (128 bytes)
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
constexpr uint16_t kCwd = 0x2E0;
constexpr size_t kMaxPath = 127;
constexpr size_t kMaxTail = 126;

constexpr uint16_t kCopyBufferParas = 0x0FFF;  // 65520 bytes: the most one read can take

constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint16_t kErrAccessDenied = 0x05;
constexpr uint16_t kErrNoMemory = 0x08;
constexpr uint16_t kErrCurrentDirectory = 0x10;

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

// A name as DOS keeps it: the base cut to 8 characters, the extension to 3.
std::string cut_83(std::string_view name) {
  if (name == "." || name == "..") return std::string(name);
  const size_t dot = name.find('.');
  std::string base(name.substr(0, std::min<size_t>(dot, 8)));
  if (dot == std::string_view::npos) return upper(base);
  return upper(base + "." + std::string(name.substr(dot + 1, 3)));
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

struct Entry {
  std::string name;
  uint8_t attributes{0};
  uint32_t size{0};
  uint16_t time{0};
  uint16_t date{0};
};

class Command final : public pc::HostProgram {
 public:
  void main(Process& p) override {
    m_ = &p.machine();
    data_ = p.data_segment();
    dos({.ax = 0x1A00, .dx = kDta, .ds = data_});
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
      const std::string line = read_line();
      spaced = run_line(line);
    }
  }

 private:
  // ---- DOS ---------------------------------------------------------------------------------------------
  Regs dos(Regs r) {
    m_->int86(0x21, r);
    return r;
  }
  [[noreturn]] void end(uint8_t code) {
    dos({.ax = static_cast<uint16_t>(0x4C00 | code)});
    throw pc::MachineFault("COMMAND: DOS did not end the program");
  }

  void put_text(uint16_t off, std::string_view s, size_t max) {
    const std::string_view t = s.substr(0, max);
    m_->write_block(data_, off, std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
    m_->write8(data_, static_cast<uint16_t>(off + t.size()), 0);
  }

  void print(std::string_view s) {
    while (!s.empty()) {
      const std::string_view piece = s.substr(0, kOutBytes);
      m_->write_block(data_, kOut, std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
      dos({.ax = 0x4000, .bx = 1, .cx = static_cast<uint16_t>(piece.size()), .dx = kOut, .ds = data_});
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
    dos({.ax = 0x0A00, .dx = kLine, .ds = data_});
    const uint8_t n = m_->read8(data_, kLine + 1);
    std::string line(n, '\0');
    m_->read_block(data_, kLine + 2, std::span(reinterpret_cast<uint8_t*>(line.data()), line.size()));
    print("\n");  // buffered input ends the line with a carriage return only
    return line;
  }

  std::string current_directory() {
    dos({.ax = 0x4700, .dx = 0, .si = kCwd, .ds = data_});
    return "C:\\" + m_->read_asciiz(data_, kCwd, 64);
  }

  // The full DOS form of a path, "C:\PICS\NAME.QIM": what the directory listing shows and what tells a
  // copy onto itself.
  std::string full_path(std::string_view path) {
    std::vector<std::string> parts;
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    if (path.empty() || !is_separator(path.front())) {
      const std::string cwd = current_directory().substr(3);
      for (const std::string& w : split_components(cwd)) parts.push_back(w);
    }
    for (const std::string& part : split_components(path)) {
      if (part == ".") continue;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(cut_83(part));
    }
    std::string out = "C:";
    for (const std::string& p : parts) out += "\\" + p;
    return parts.empty() ? "C:\\" : out;
  }
  static std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = i;
      while (j < path.size() && !is_separator(path[j])) ++j;
      if (j > i) out.emplace_back(path.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }

  bool is_directory(std::string_view path) {
    if (path.empty()) return true;
    const auto [dir, name] = split_path(path);
    if (name.empty() || name == "." || name == "..") return true;
    if (has_wildcard(name)) return false;
    put_text(kPathA, path, kMaxPath);
    const Regs r = dos({.ax = 0x4300, .dx = kPathA, .ds = data_});
    return !r.carry() && (r.cx & kAttrDirectory) != 0;
  }

  // Every entry that a pattern matches, as find first and find next report them; error in `error`.
  std::vector<Entry> find_all(std::string_view pattern, uint8_t attributes, uint16_t* error = nullptr) {
    std::vector<Entry> out;
    put_text(kPathA, pattern, kMaxPath);
    Regs r = dos({.ax = 0x4E00, .cx = attributes, .dx = kPathA, .ds = data_});
    if (error != nullptr) *error = r.carry() ? r.ax : 0;
    while (!r.carry()) {
      Entry e;
      e.attributes = m_->read8(data_, kDta + 0x15);
      e.time = m_->read16(data_, kDta + 0x16);
      e.date = m_->read16(data_, kDta + 0x18);
      e.size = m_->read32(data_, kDta + 0x1A);
      e.name = m_->read_asciiz(data_, kDta + 0x1E, 13);
      // Find first lets directories through with the mask; a file search keeps to files.
      if ((attributes & kAttrDirectory) != 0 || (e.attributes & kAttrDirectory) == 0) out.push_back(e);
      r = dos({.ax = 0x4F00});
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
      if (upper(line.substr(0, 1)) != "C") fail("Invalid drive");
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
    put_text(kPathA, name, kMaxPath);
    m_->write8(data_, kTail, static_cast<uint8_t>(tail.size()));
    m_->write_block(data_, kTail + 1, std::span(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
    m_->write8(data_, static_cast<uint16_t>(kTail + 1 + tail.size()), '\r');
    m_->fill(data_, kFcb, 0, 16);
    m_->fill(data_, kFcb + 1, ' ', 11);
    m_->write16(data_, kExecParams, 0);  // the child gets a copy of the master environment
    m_->write_far(data_, kExecParams + 2, {data_, kTail});
    m_->write_far(data_, kExecParams + 6, {data_, kFcb});
    m_->write_far(data_, kExecParams + 10, {data_, kFcb});
    const Regs r = dos({.ax = 0x4B00, .bx = kExecParams, .dx = kPathA, .ds = data_, .es = data_});
    if (r.carry()) {
      fail(r.ax == kErrNoMemory ? "Program too big to fit in memory" : "Bad command or file name");
      return;
    }
    status_ = dos({.ax = 0x4D00}).al();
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
    const bool wide = switches_.find('W') != std::string::npos;
    const std::string pattern = dir_pattern(ops->empty() ? std::string{} : (*ops)[0]);
    std::string where = full_path(split_path(pattern).first);
    say("");
    say(" Volume in drive C has no label");
    say(" Directory of " + where);
    say("");
    uint16_t error = 0;
    const std::vector<Entry> found = find_all(pattern, kAttrDirectory, &error);
    if (found.empty()) {
      fail("File not found");
      return;
    }
    uint64_t bytes = 0;
    std::string wide_line;  // five cells of 16 columns; a full line must not run into column 80's wrap
    for (const Entry& e : found) {
      const size_t dot = e.name.find('.');
      const bool dots = e.name == "." || e.name == "..";
      const std::string base = dots ? e.name : e.name.substr(0, dot);
      const std::string ext = dots || dot == std::string::npos ? "" : e.name.substr(dot + 1);
      const bool is_dir = (e.attributes & kAttrDirectory) != 0;
      if (!is_dir) bytes += e.size;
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
      line += is_dir ? " <DIR>    " : pad_left(std::to_string(e.size), 10);
      say(line + " " + date_text(e.date) + "  " + time_text(e.time));
    }
    if (!wide_line.empty()) say(wide_line.substr(0, wide_line.find_last_not_of(' ') + 1));
    const Regs f = dos({.ax = 0x3600, .dx = 0});
    const uint64_t free_bytes = uint64_t{f.ax} * f.bx * f.cx;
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
    if (!ops) return;
    if (ops->empty() || upper((*ops)[0]) == "C:") {
      say(current_directory());
      return;
    }
    put_text(kPathA, (*ops)[0], kMaxPath);
    if (dos({.ax = 0x3B00, .dx = kPathA, .ds = data_}).carry()) fail("Invalid directory");
  }

  void md(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    put_text(kPathA, (*ops)[0], kMaxPath);
    if (dos({.ax = 0x3900, .dx = kPathA, .ds = data_}).carry()) fail("Unable to create directory");
  }

  void rd(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    put_text(kPathA, (*ops)[0], kMaxPath);
    const Regs r = dos({.ax = 0x3A00, .dx = kPathA, .ds = data_});
    if (!r.carry()) return;
    if (r.ax == kErrCurrentDirectory) return fail("Attempt to remove current directory - " + (*ops)[0]);
    fail("Invalid path, not directory,\r\nor directory not empty");
  }

  // Y or N on a line of its own, as DOS asks before it empties a directory.
  bool confirm(std::string_view question) {
    for (;;) {
      print(question);
      const std::string answer = upper(read_line());
      if (answer == "Y") return true;
      if (answer == "N") return false;
    }
  }

  void del(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    std::string pattern = (*ops)[0];
    if (is_directory(pattern))
      pattern += is_separator(pattern.back()) || pattern.back() == ':' ? "*.*" : "\\*.*";
    const auto [dir, name] = split_path(pattern);
    const std::string fitted =
        fit_template("ABCDEFGH.IJK", name.find('.') == std::string::npos ? name + ".*" : name);
    if (fitted == "ABCDEFGH.IJK" && has_wildcard(name)) {
      if (!confirm("All files in directory will be deleted!\r\nAre you sure (Y/N)?")) return;
    }
    const std::vector<Entry> found = find_all(pattern, 0);
    if (found.empty()) return fail("File not found");
    for (const Entry& e : found) {
      put_text(kPathA, dir + e.name, kMaxPath);
      const Regs r = dos({.ax = 0x4100, .dx = kPathA, .ds = data_});
      if (r.carry()) fail(r.ax == kErrAccessDenied ? "Access denied" : "File not found");
    }
  }

  void ren(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->size() < 2) return fail("Required parameter missing");
    const std::string& to = (*ops)[1];
    if (!split_path(to).first.empty()) return fail("Invalid parameter");
    const std::string dir = split_path((*ops)[0]).first;
    const std::vector<Entry> found = find_all((*ops)[0], 0);
    bool failed = found.empty();
    for (const Entry& e : found) {
      put_text(kPathA, dir + e.name, kMaxPath);
      put_text(kPathB, dir + fit_template(e.name, to), kMaxPath);
      failed |= dos({.ax = 0x5600, .dx = kPathA, .di = kPathB, .ds = data_, .es = data_}).carry();
    }
    if (failed) fail("Duplicate file name or file not found");
  }

  void copy(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args, "ABVY");
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    std::string source = (*ops)[0];
    if (is_directory(source)) source += is_separator(source.back()) || source.back() == ':' ? "*.*" : "\\*.*";
    const std::string source_dir = split_path(source).first;
    const bool many = has_wildcard(split_path(source).second);
    const std::vector<Entry> found = find_all(source, 0);
    if (found.empty()) {
      fail("File not found");
      say(pad_left("0", 9) + " file(s) copied");
      return;
    }
    std::string target = ops->size() > 1 ? (*ops)[1] : std::string{};
    const bool into_directory = target.empty() || is_directory(target);
    const bool join = !into_directory && many && !has_wildcard(split_path(target).second);
    std::string target_dir = into_directory ? target : split_path(target).first;
    if (!target_dir.empty() && !is_separator(target_dir.back()) && target_dir.back() != ':')
      target_dir += "\\";

    const Regs ask = dos({.ax = 0x4800, .bx = 0xFFFF});
    const uint16_t paras = std::min<uint16_t>(ask.bx, kCopyBufferParas);
    const Regs got =
        paras == 0 ? Regs{.ax = kErrNoMemory, .flags = pc::kFlagCarry} : dos({.ax = 0x4800, .bx = paras});
    if (got.carry()) return fail("Insufficient memory");
    const uint16_t buffer = got.ax;

    int copied = 0;
    int out_handle = -1;
    for (const Entry& e : found) {
      const std::string from = source_dir + e.name;
      const std::string to = into_directory ? target_dir + e.name
                             : join         ? target
                                            : target_dir + fit_template(e.name, split_path(target).second);
      if (many) say(upper(from));
      if (full_path(from) == full_path(to)) {
        if (join && out_handle >= 0) continue;  // the target is one of the sources: it is already in
        fail("File cannot be copied onto itself");
        break;
      }
      if (!copy_file(from, to, buffer, paras, join ? &out_handle : nullptr)) break;
      if (!join) ++copied;
    }
    if (join && out_handle >= 0) {
      dos({.ax = 0x3E00, .bx = static_cast<uint16_t>(out_handle)});
      copied = 1;
    }
    dos({.ax = 0x4900, .es = buffer});
    say(pad_left(std::to_string(copied), 9) + " file(s) copied");
  }

  // Copies one file; with `joined` the data goes to that open handle (opened on the first call).
  bool copy_file(const std::string& from, const std::string& to, uint16_t buffer, uint16_t paras,
                 int* joined) {
    put_text(kPathA, from, kMaxPath);
    const Regs in = dos({.ax = 0x3D00, .dx = kPathA, .ds = data_});
    if (in.carry()) {
      fail(in.ax == kErrAccessDenied ? "Access denied" : "File not found");
      return false;
    }
    const uint16_t src = in.ax;
    uint16_t dst = 0;
    if (joined != nullptr && *joined >= 0) {
      dst = static_cast<uint16_t>(*joined);
    } else {
      put_text(kPathB, to, kMaxPath);
      const Regs out = dos({.ax = 0x3C00, .cx = 0, .dx = kPathB, .ds = data_});
      if (out.carry()) {
        dos({.ax = 0x3E00, .bx = src});
        fail(out.ax == kErrAccessDenied ? "Access denied" : "File creation error");
        return false;
      }
      dst = out.ax;
      if (joined != nullptr) *joined = dst;
    }
    const uint16_t chunk = static_cast<uint16_t>(uint32_t{paras} * 16);
    bool ok = true;
    for (;;) {
      const Regs r = dos({.ax = 0x3F00, .bx = src, .cx = chunk, .dx = 0, .ds = buffer});
      if (r.carry() || r.ax == 0) break;
      const Regs w = dos({.ax = 0x4000, .bx = dst, .cx = r.ax, .dx = 0, .ds = buffer});
      if (w.carry() || w.ax != r.ax) {
        fail("Insufficient disk space");
        ok = false;
        break;
      }
    }
    if (joined == nullptr) {
      const Regs stamp = dos({.ax = 0x5700, .bx = src});
      dos({.ax = 0x5701, .bx = dst, .cx = stamp.cx, .dx = stamp.dx});
      dos({.ax = 0x3E00, .bx = dst});
    }
    dos({.ax = 0x3E00, .bx = src});
    return ok;
  }

  void type(std::string_view args) {
    switches_.clear();
    const auto ops = operands(args);
    if (!ops) return;
    if (ops->empty()) return fail("Required parameter missing");
    if (has_wildcard((*ops)[0])) return fail("Invalid filename or file not found");
    put_text(kPathA, (*ops)[0], kMaxPath);
    const Regs in = dos({.ax = 0x3D00, .dx = kPathA, .ds = data_});
    if (in.carry()) return fail(in.ax == kErrAccessDenied ? "Access denied" : "File not found");
    for (;;) {
      const Regs r = dos({.ax = 0x3F00, .bx = in.ax, .cx = kOutBytes, .dx = kPathB, .ds = data_});
      if (r.carry() || r.ax == 0) break;
      uint16_t n = r.ax;
      bool eof = false;
      for (uint16_t i = 0; i < n; ++i) {
        if (m_->read8(data_, static_cast<uint16_t>(kPathB + i)) == 0x1A) {  // end of text
          n = i;
          eof = true;
          break;
        }
      }
      dos({.ax = 0x4000, .bx = 1, .cx = n, .dx = kPathB, .ds = data_});
      if (eof) break;
    }
    dos({.ax = 0x3E00, .bx = in.ax});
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
    const Regs lol = dos({.ax = 0x5200});
    uint32_t mcb = m_->read16(lol.es, static_cast<uint16_t>(lol.bx - 2));
    say("");
    say("Segment         Bytes  Owner     Type");
    say("-------  ------------  --------  -----------");
    uint64_t free_bytes = 0;
    uint64_t largest = 0;
    for (int blocks = 0; blocks < 4096; ++blocks) {
      const uint16_t seg = static_cast<uint16_t>(mcb);
      const uint8_t signature = m_->read8(seg, 0);
      if (mcb >= 0xA000 || (signature != 'M' && signature != 'Z')) {
        say("Memory control blocks destroyed");
        status_ = 1;
        return;
      }
      const uint16_t owner = m_->read16(seg, 1);
      const uint16_t paras = m_->read16(seg, 3);
      const uint16_t block = static_cast<uint16_t>(seg + 1);
      const uint64_t bytes = uint64_t{paras} * 16;
      std::string who;
      std::string what;
      if (owner == 0) {
        what = "free";
        free_bytes += bytes;
        largest = std::max(largest, bytes);
      } else {
        who = owner_name(owner);
        if (block == owner) {
          what = "program";
        } else if (owner > 0x0100 && block == m_->read16(owner, pc::psp::kEnvironment)) {
          what = "environment";
        } else {
          what = "data";
        }
      }
      char segment[8];
      std::snprintf(segment, sizeof segment, "%04Xh", block);
      say(pad_right(segment, 7) + "  " + pad_left(grouped(bytes), 12) + "  " + pad_right(who, 8) + "  " +
          what);
      if (signature == 'Z') break;
      mcb += paras + 1u;
    }
    say("");
    say(pad_left(grouped(free_bytes), 12) + " bytes free");
    say(pad_left(grouped(largest), 12) + " bytes in the largest free block");
  }

  // The program name of a PSP, from the control block of its own memory.
  std::string owner_name(uint16_t owner) {
    if (owner == pc::mcb::kOwnerDos) return "DOS";
    const uint16_t seg = static_cast<uint16_t>(owner - 1);
    std::string name;
    if (owner > 0x0100 && m_->read16(seg, 1) == owner) {
      for (uint16_t i = 0; i < 8; ++i) {
        const uint8_t c = m_->read8(seg, static_cast<uint16_t>(8 + i));
        if (c == 0) break;
        name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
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
