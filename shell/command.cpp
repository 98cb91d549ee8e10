#include "shell/command.h"

#include "shell/command_parts.h"

#include "pc/bios/video.h"

#include <algorithm>
#include <cstdio>

namespace qim::shell::detail {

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

void Command::main(Process& p) {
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
  pc::set_video_mode(*m_, pc::kVideoModeText);
  bool spaced = false;
  for (;;) {
    if (echo_) print(std::string(spaced ? "\r\n" : "") + current_directory() + ">");
    p.dos().set_prompt_waiting(p.psp_segment());
    const std::string line = read_line();
    p.dos().set_prompt_waiting(0);
    spaced = run_line(line);
  }
}

void Command::end(uint8_t code) {
  pc::end_program(*m_, code);
  throw pc::MachineFault("COMMAND: DOS did not end the program");
}

// A name for DOS at `off`, whole: a name longer than DOS takes is not placed (false), because cut to
// fit it would name another file. The callers answer it as DOS answers such a name, with error 3.
bool Command::put_name(uint16_t off, std::string_view s) {
  if (s.size() > kMaxPath) return false;
  m_->write_block(data_, off, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  m_->write8(data_, static_cast<uint16_t>(off + s.size()), 0);
  return true;
}

// The DOS calls that take a name, each refusing a name that does not fit as DOS refuses it.
DosResult<uint16_t> Command::open(std::string_view name, pc::OpenAccess access) {
  if (!put_name(kPathA, name)) return {0, DosError::PathNotFound};
  return pc::open_file(*m_, at(kPathA), access);
}

DosResult<uint16_t> Command::create(std::string_view name) {
  if (!put_name(kPathB, name)) return {0, DosError::PathNotFound};
  return pc::create_file(*m_, at(kPathB), 0);
}

DosError Command::remove(std::string_view name) {
  if (!put_name(kPathA, name)) return DosError::PathNotFound;
  return pc::delete_file(*m_, at(kPathA));
}

DosError Command::rename(std::string_view from, std::string_view to) {
  if (!put_name(kPathA, from) || !put_name(kPathB, to)) return DosError::PathNotFound;
  return pc::rename_file(*m_, at(kPathA), at(kPathB));
}

DosError Command::replace(std::string_view from, std::string_view to) {
  if (!put_name(kPathA, from) || !put_name(kPathB, to)) return DosError::PathNotFound;
  return pc::replace_file(*m_, at(kPathA), at(kPathB));
}

DosResult<uint8_t> Command::attributes(std::string_view name) {
  if (!put_name(kPathA, name)) return {0, DosError::PathNotFound};
  return pc::file_attributes(*m_, at(kPathA));
}

DosError Command::directory_call(DirectoryCall call, std::string_view name) {
  if (!put_name(kPathA, name)) return DosError::PathNotFound;
  return call(*m_, at(kPathA));
}

void Command::print(std::string_view s) {
  while (!s.empty()) {
    const std::string_view piece = s.substr(0, kOutBytes);
    m_->write_block(data_, kOut, std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    pc::write_file(*m_, 1, at(kOut), static_cast<uint16_t>(piece.size()));
    s.remove_prefix(piece.size());
  }
}

void Command::fail(std::string_view message) {
  say(message);
  status_ = 1;
}

std::string Command::read_line() {
  m_->write8(data_, kLine, kLineMax);
  pc::buffered_input(*m_, at(kLine));
  const uint8_t n = m_->read8(data_, kLine + 1);
  std::string line(n, '\0');
  m_->read_block(data_, kLine + 2, std::span(reinterpret_cast<uint8_t*>(line.data()), line.size()));
  print("\n");  // buffered input ends the line with a carriage return only
  return line;
}

std::string Command::current_directory() {
  pc::current_directory(*m_, at(kCwd));
  return "C:\\" + m_->read_asciiz(data_, kCwd, 64);
}

// The full DOS form of a path, "C:\PICS\NAME.QIM", as DOS gives it (60h): what the directory listing
// shows and what tells a copy onto itself. Nothing when DOS refuses the path.
std::optional<std::string> Command::canonical(std::string_view path) {
  if (!put_name(kPathA, path) || pc::truename(*m_, at(kPathA), at(kPathB)) != DosError::None)
    return std::nullopt;
  return m_->read_asciiz(data_, kPathB, kMaxPath + 1);
}

// The full DOS name of a directory ("PICS.", "..\\", "C:", ""): names built from it and a found name
// are as short as DOS makes them, so they never outgrow what DOS takes, however the directory was
// spelled.
std::optional<std::string> Command::directory_of(std::string_view directory) {
  const bool bare = directory.empty() || is_separator(directory.back()) || directory.back() == ':';
  return canonical(std::string(directory) + (bare ? "." : "\\."));
}

std::string Command::in_directory(const std::string& full_directory, std::string_view name) {
  return full_directory + (full_directory.back() == '\\' ? "" : "\\") + std::string(name);
}

// A device's full DOS name has a slash after the drive (C:/CON), as 60h gives it.
bool Command::is_device(std::string_view path) {
  const std::optional<std::string> full = canonical(path);
  return full && full->starts_with("C:/");
}

bool Command::is_directory(std::string_view path) {
  if (path.empty()) return true;
  const auto [dir, name] = split_path(path);
  if (name.empty() || name == "." || name == "..") return true;
  if (has_wildcard(name)) return false;
  const DosResult<uint8_t> a = attributes(path);
  return a.ok() && (a.value & pc::kAttrDirectory) != 0;
}

// Two names are one file when DOS resolves them to one truename or, since a host drive lets one file
// have two names (a hard link), when 71A6h gives the two open files one identity.
bool Command::same_file(std::string_view a, std::string_view b) {
  const std::optional<std::string> full_a = canonical(a);
  if (full_a && full_a == canonical(b)) return true;
  const std::optional<pc::FileIdentity> id_a = identity(a);
  return id_a && id_a == identity(b);
}

std::optional<pc::FileIdentity> Command::identity(std::string_view name) {
  const DosResult<uint16_t> h = open(name, pc::OpenAccess::Read);
  if (!h.ok()) return std::nullopt;
  const DosResult<pc::FileInformation> info = pc::file_information(*m_, h.value, at(kInfo));
  pc::close_file(*m_, h.value);
  if (!info.ok()) return std::nullopt;
  return info.value.identity;
}

// A drive letter that DOS does not know (36h answers FFFFh): DOS's answer is the prompt's.
bool Command::known_drive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return true;
  const char letter = upper(path.substr(0, 1))[0];
  if (letter < 'A' || letter > 'Z') return false;
  return pc::disk_free_space(*m_, static_cast<uint8_t>(letter - 'A' + 1)).ok();
}

bool Command::drives_known(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (!known_drive(p)) {
      fail("Invalid drive");
      return false;
    }
  }
  return true;
}

// Every entry that a pattern matches, as find first and find next report them.
std::vector<DosDirEntry> Command::find_all(std::string_view pattern, uint8_t attributes) {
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
bool Command::run_line(std::string_view line) {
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

void Command::run_program(std::string_view line) {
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
    fail(e == DosError::InsufficientMemory ? "Program too big to fit in memory" : "Bad command or file name");
    return;
  }
  status_ = pc::child_exit(*m_).code;
}

// ---- internal commands ------------------------------------------------------------------------------
// The first word that is no switch; switches other than those in `allowed` are refused.
std::optional<std::vector<std::string>> Command::operands(std::string_view args, std::string_view allowed) {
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

}  // namespace qim::shell::detail

namespace qim::shell {

void register_command(pc::ProgramRegistry& programs) {
  programs.add("COMMAND", detail::kImageParas, [] { return std::make_unique<detail::Command>(); });
}

}  // namespace qim::shell
