#include "pc/dos/drive_wildcards.h"

#include "pc/dos/drive_names.h"

namespace qim::pc::drive_detail {

// The 11-character form in which DOS compares names: base blank-padded to 8, extension to 3.
using Fcb = std::array<char, 11>;

// Of a valid 8.3 name, in either case.
Fcb fcb_of(std::string_view name) {
  Fcb f;
  f.fill(' ');
  // Each part is cut to its field here rather than trusted to the callers' check of the name.
  auto copy_upper = [&](std::string_view part, size_t at, size_t field) {
    for (size_t i = 0; i < part.size() && i < field; ++i) f[at + i] = upper(part[i]);
  };
  if (name == "." || name == "..") {
    copy_upper(name, 0, 8);
    return f;
  }
  const size_t dot = name.find('.');
  copy_upper(name.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) copy_upper(name.substr(dot + 1), 8, 3);
  return f;
}

// A search pattern in the 11-character form: '*' fills the rest of its field with '?', and '?' matches
// any character, the padding blank included ("A?.QIM" finds A.QIM as DOS does).
// A base longer than 8 or an extension longer than 3 is cut, as in a name ("ABCDEFGHIJ*.PCX" looks for
// ABCDEFGH.PCX).
std::optional<Fcb> fcb_pattern(std::string_view pattern) {
  const size_t dot = pattern.find('.');
  std::string_view base = pattern.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
  for (std::string_view part : {base, ext}) {
    for (char c : part) {
      if (c != '*' && c != '?' && !is_dos_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  base = base.substr(0, 8);
  ext = ext.substr(0, 3);
  Fcb f;
  f.fill(' ');
  auto field = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '*') {
        std::fill(f.begin() + static_cast<ptrdiff_t>(at + i), f.begin() + static_cast<ptrdiff_t>(at + width),
                  '?');
        return;
      }
      f[at + i] = upper(c);
    }
  };
  field(base, 0, 8);
  field(ext, 8, 3);
  return f;
}

bool fcb_match(const Fcb& pattern, const Fcb& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

// The name that an 11-character form without wildcards stands for: "QIM1    QIM" is QIM1.QIM.
std::string name_of(const Fcb& f) {
  auto field = [&](size_t at, size_t width) {
    const std::string_view part(f.data() + at, width);
    return part.substr(0, part.find_last_not_of(' ') + 1);
  };
  std::string name(field(0, 8));
  if (const std::string_view ext = field(8, 3); !ext.empty()) name.append(".").append(ext);
  return name;
}

}  // namespace qim::pc::drive_detail
