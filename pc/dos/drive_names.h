// The names of drive C:, as DOS takes them: the characters of an 8.3 name, the host names DOS sees,
// the names programs give (cut to 8.3 as DOS cuts them), and paths of such names. Pure: no host calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qim::pc::drive_detail {

inline constexpr size_t kMaxPathChars = 127;  // the ASCIIZ path DOS takes is 128 bytes with its zero
inline constexpr size_t kMaxDirChars = 63;    // function 47h's 64-byte buffer, with its zero

bool is_separator(char c);

bool is_dos_char(unsigned char c);

char upper(char c);

std::string upper(std::string_view s);

// A host entry's name when it is exactly a valid 8.3 name, else nothing.
std::optional<std::string_view> valid_83(std::string_view name);

// A name that a program gives, as DOS takes it: without a trailing dot, the base cut to 8 characters
// and the extension to 3 ("ABCDEFGHIJKL.PCX" is ABCDEFGH.PCX, "NOTE.TEXT" is NOTE.TEX). What is cut
// must be made of valid characters too, and a second dot, an empty base or a dot with nothing after it
// is no name at all. "." and ".." stay as they are.
std::optional<std::string> program_name(std::string_view name);

std::string join(const std::vector<std::string>& parts);

}  // namespace qim::pc::drive_detail
