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

enum class Format { Qim, Png, Pnm, Pcx };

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
// it is read: a PNG, netpbm or PCX picture of more than kMaxInputPixels (header_refusal says so).
std::size_t largest_input(Format format, std::span<const uint8_t> head);
// Why the decoder of `format` refuses `head` by its header alone; ok() when it does not.
Status header_refusal(Format format, std::span<const uint8_t> head);
// "QIM", "PNG", "PPM, PGM or PBM", "PCX".
const char* format_name(Format format);
// Whether `head` starts as a file of `format` does (QIM: always).
bool has_signature(Format format, std::span<const uint8_t> head);

// The kinds of picture that `qim from` tells by their first bytes, never by a file's name:
//
//   png   89 50 4E 47 0D 0A 1A 0A
//   pnm   'P' '1'..'7' then white space
//   pcx   0A, version 0 or 2..5, encoding 1, bits per pixel 1, 2, 4 or 8
//   jpeg  FF D8 FF
//   gif   "GIF87a" or "GIF89a"
//   bmp   "BM", then a DIB header size of 12, 40, 52, 56, 64, 108 or 124 at offset 14
//   tiff  "II" 2A 00, "MM" 00 2A (or 2B: BigTIFF)
//   webp  "RIFF", 4 bytes, "WEBP"
enum class Kind : uint8_t { Unknown, Png, Pnm, Pcx, Jpeg, Gif, Bmp, Tiff, Webp };
Kind sniff(std::span<const uint8_t> head);
// "PNG", "PNM", "PCX", "JPEG", "GIF", "BMP", "TIFF", "WebP"; "unknown".
const char* kind_name(Kind kind);

// The most bytes a picture of the kind `head` names may have, for `qim from`. PNG, netpbm and PCX as
// largest_input says; a head of no known kind kHeaderBytes (it is refused by its first bytes). Of the
// others, what their header gives:
//   WebP  its RIFF size, exact.
//   BMP   the pixel data's offset, then its rows uncompressed, or run-length coded at their longest
//         (2 bytes a pixel, 2 a row, 2 at the end), whichever is longer.
//   JPEG  kOtherChunkBytes for the segments besides the scans, and 8 bytes for each sample of the frame
//         (width x height x components): a baseline scan of every coefficient at its longest (a 16-bit
//         code and 11 bits of value, every byte of it stuffed) takes under 7 bytes a sample, and the
//         scans of a progressive file share the coefficients' bits. A frame header past the head (behind
//         large metadata) or of no height (one given after the first scan) gets kMaxInputBytes.
//   GIF, TIFF  kMaxInputBytes: neither header says how long the file is (a GIF's frames are not counted,
//         though only the first is decoded; a TIFF's directory may be anywhere in 4 GiB).
// None more than kMaxInputBytes.
std::size_t largest_picture(std::span<const uint8_t> head);

// What a file that is not QIM is, when its first bytes say so: "is a PNG picture, not QIM: use qim
// frompng" (also GIF, PCX, BMP and netpbm); empty otherwise. A QIM file's 48 palette bytes are each
// below 64, which the signatures of those formats are not, so no QIM file is ever named another kind.
std::string other_kind(std::span<const uint8_t> file);

}  // namespace qim::formats
