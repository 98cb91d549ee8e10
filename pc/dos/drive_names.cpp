#include "pc/dos/drive_names.h"

namespace qim::pc::drive_detail {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

namespace {

struct DosChars {
  bool in[256]{};
  constexpr DosChars() {
    for (int c = 'A'; c <= 'Z'; ++c) in[c] = in[c - 'A' + 'a'] = true;
    for (int c = '0'; c <= '9'; ++c) in[c] = true;
    for (const char* p = "!#$%&'()-@^_`{}~"; *p != 0; ++p) in[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr DosChars kDosChars;

}  // namespace

bool is_dos_char(unsigned char c) {
  return kDosChars.in[c];
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// A host entry's name when it is exactly a valid 8.3 name, else nothing.
std::optional<std::string_view> valid_83(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (dot != std::string_view::npos && ext.empty()) return std::nullopt;
  for (char c : base) {
    if (!is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  for (char c : ext) {
    if (!is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return name;
}

// A name that a program gives, as DOS takes it: without a trailing dot, the base cut to 8 characters
// and the extension to 3 ("ABCDEFGHIJKL.PCX" is ABCDEFGH.PCX, "NOTE.TEXT" is NOTE.TEX). What is cut
// must be made of valid characters too, and a second dot, an empty base or a dot with nothing after it
// is no name at all. "." and ".." stay as they are.
std::optional<std::string> program_name(std::string_view name) {
  if (name == "." || name == "..") return std::string(name);
  if (name.size() >= 2 && name.back() == '.') name.remove_suffix(1);
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || (dot != std::string_view::npos && ext.empty())) return std::nullopt;
  for (std::string_view part : {base, ext}) {
    for (char c : part) {
      if (!is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  std::string out(base.substr(0, 8));
  if (!ext.empty()) {
    out.push_back('.');
    out.append(ext.substr(0, 3));
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) {
    if (!s.empty()) s += '\\';
    s += p;
  }
  return s;
}

}  // namespace qim::pc::drive_detail
