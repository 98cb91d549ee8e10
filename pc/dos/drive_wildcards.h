// Search patterns: names in the 11-character form in which DOS compares them, and patterns with * and ?
// matched against it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qim::pc::drive_detail {

// The 11-character form in which DOS compares names: base blank-padded to 8, extension to 3.
using Fcb = std::array<char, 11>;

// Of a valid 8.3 name, in either case.
Fcb fcb_of(std::string_view name);

// A search pattern in the 11-character form: '*' fills the rest of its field with '?', and '?' matches
// any character, the padding blank included ("A?.QIM" finds A.QIM as DOS does).
// A base longer than 8 or an extension longer than 3 is cut, as in a name ("ABCDEFGHIJ*.PCX" looks for
// ABCDEFGH.PCX).
std::optional<Fcb> fcb_pattern(std::string_view pattern);

bool fcb_match(const Fcb& pattern, const Fcb& name);

// The name that an 11-character form without wildcards stands for: "QIM1    QIM" is QIM1.QIM.
std::string name_of(const Fcb& f);

}  // namespace qim::pc::drive_detail
