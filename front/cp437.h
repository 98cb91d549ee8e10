// Code page 437, the character set of the machine's screen, as UTF-8 for the host terminal.
#pragma once

#include <string>
#include <string_view>

namespace qim::front {

// Text as a program wrote it (CP437 bytes, CR LF line ends) for a UTF-8 terminal: CR dropped, control
// characters other than LF, TAB and BS dropped, the rest mapped to their Unicode characters.
std::string cp437_to_utf8(std::string_view text);

}  // namespace qim::front
