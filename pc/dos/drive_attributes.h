// The attributes of host entries as DOS sees them (the notes in drive.h): read-only from the owner's
// write bit, hidden, system and archive in the extended attribute user.dos.attrib.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pc/dos/drive.h"

namespace qim::pc::drive_detail {

inline constexpr const char* kAttrXattr = "user.dos.attrib";
inline constexpr uint8_t kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;

// The stored hidden, system and archive bits, or nothing when the entry has none stored.
std::optional<uint8_t> stored_bits(int fd);

// Keeps hidden, system and archive; the default (archive for a file, nothing for a directory) is kept
// by having no extended attribute at all, so files DOS never marked stay untouched on the host.
void store_bits(int fd, uint8_t attributes, bool directory);

uint8_t attributes_of(mode_t mode, std::optional<uint8_t> stored);

// A descriptor for reading the extended attribute of an entry (an O_PATH one cannot).
UniqueFd open_for_attributes(int dir_fd, const std::string& host);

// The stored bits of the entry `host` of a directory: read by name where the host can, else through a
// descriptor. Safe on any thread.
std::optional<uint8_t> stored_bits_at(int dir_fd, const std::string& host);

}  // namespace qim::pc::drive_detail
