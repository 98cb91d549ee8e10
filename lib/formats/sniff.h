// What kind of file some bytes are, and how long a file of a kind can be: every input is read up to the
// most bytes a file of its kind can hold, so that an endless one (a device, a pipe) costs no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/codec/qim_codec.h"
#include "lib/formats/format_error.h"

namespace qim::formats {

enum class Format { qim, png, pnm, pcx };

// A QIM file: the longest records (each plane word given by a run of one word: two words a plane word,
// and the end marker) after the palette, and at most 64 KiB of trailing bytes that `info` reports.
inline constexpr std::size_t kLongestQimRecords =
    codec::kPaletteBytes + codec::kPlanes * (2 * codec::kPlaneWords + 1) * 2;
inline constexpr std::size_t kMaxTrailingBytes = 65536;
inline constexpr std::size_t kMaxQimFile = kLongestQimRecords + kMaxTrailingBytes;  // 372,792
// The others by their header, read from the first kHeaderBytes: PNG, its rows stored (uncompressed
// deflate) and 16 MiB for its other chunks; netpbm, its samples (raw, or 12 characters each plain)
// and 16 MiB; PCX, its planes' lines each encoded at twice their length, and the 256-colour palette.
// None more than kMaxInputBytes.
inline constexpr std::size_t kHeaderBytes = 4096;
inline constexpr std::size_t kOtherChunkBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxInputBytes = std::size_t{512} << 20;

// The most bytes a file of `format` that starts with `head` may have (the whole input when shorter
// than kHeaderBytes). A head that is not of the format at all gets kHeaderBytes: its decoder refuses it
// by its first bytes anyway. A header that the decoder refuses by itself gets 0, so that nothing past
// it is read: a PNG or netpbm picture of more than kMaxInputPixels (header_refusal says so), a PCX
// header of another kind than PCX2QIM takes.
std::size_t largest_input(Format format, std::span<const uint8_t> head);
// Why the decoder of `format` refuses `head` by its header alone; ok() when it does not.
Status header_refusal(Format format, std::span<const uint8_t> head);
// "QIM", "PNG", "PPM, PGM or PBM", "PCX".
const char* format_name(Format format);
// Whether `head` starts as a file of `format` does (QIM: always).
bool has_signature(Format format, std::span<const uint8_t> head);

// What a file that is not QIM is, when its first bytes say so: "is a PNG picture, not QIM: use qim
// frompng" (also GIF, PCX, BMP and netpbm); empty otherwise. A QIM file's 48 palette bytes are each
// below 64, which the signatures of those formats are not, so no QIM file is ever named another kind.
std::string other_kind(std::span<const uint8_t> file);

}  // namespace qim::formats
