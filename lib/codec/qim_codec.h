// QIM codec: the suite's picture file format, in memory only (no machine, no I/O).
//
// A QIM file is one 640x480 16-colour picture of VGA mode 12h: the 16 DAC colours, then the four bit
// planes, each as a record of 16-bit words under a word-run code. There is no header, signature,
// version or length field.
//
//   +---------------+------------------+------------------+------------------+------------------+
//   | palette       | record, plane 0  | record, plane 1  | record, plane 2  | record, plane 3  |
//   | 48 bytes      | words ... 9999   | words ... 9999   | words ... 9999   | words ... 9999   |
//   +---------------+------------------+------------------+------------------+------------------+
//   offset 0        48                 (each record starts right after the previous end marker)
//
//   palette: 16 x (red, green, blue), 6-bit DAC values 0..63, register 0 first. A reader ignores
//   whatever follows the fourth end marker.
//
// Every word of a record is stored low byte first. A plane is 19200 words (38400 bytes); word j holds
// plane bytes 2j (low half) and 2j+1 (high half), so literal words sit in the file in video-memory order.
//
//   word                      meaning
//   16009 (0x3E89)  n         zero-run marker: n words of 0x0000 follow in the plane (n = 0..65535)
//   16008 (0x3E88)  n         ones-run marker: n words of 0xFFFF follow in the plane
//    9999 (0x270F)            end-of-plane marker: every plane word not given yet is 0x0000
//   any other value           literal: the next plane word
//
//   A plane of 0x0000 x 4, 0xFFFF x 4, 0x1234, then 0x0000 to the end, as our encoder writes it:
//
//     89 3E 04 00 | FF FF   | 88 3E 03 00 | 34 12   | 0F 27
//     zero run 4  | literal | ones run 3  | literal | end of plane (the zeros after 0x1234)
//
//   The word that ends a run is always written as a literal, so the 0xFFFF run is counted from its
//   second word on.
//
// The smallest file (all black) is 56 bytes: 48 palette bytes and 9999 four times. The longest record
// our encoder writes is 19202 words: 19199 literals, 16008 with a count of 1, and 9999.
//
// There is no escape: a reader takes a plane word equal to one of the three markers for that marker. Our
// encoders therefore never write one. They write such a word with bit 1 flipped (9999 -> 9997,
// 16008 -> 16010, 16009 -> 16011): one pixel of one plane changes, instead of the rest of the picture
// being misread. The file format and the reader are unchanged; the encoders count the words they changed.
//
// Reading: a record that gives more than 19200 words (literals plus run counts) keeps its first 19200;
// the rest are dropped, nothing is written past the plane, and the record is read on to its end marker,
// so the planes after it stay aligned. The decoder reports such a record, as information. A file cut
// short is an error that sticks: decoding stops there, and the result tells how many planes were
// complete (what QIMLOAD would have put on the screen). A reader that gets the file in chunks and builds
// the planes itself (QIMLOAD) takes the same rules from the record scanner of qim_scan.h.
//
// Planes are handled as arrays of 19200 host-order words (`Plane`); plane_to_bytes and plane_from_bytes
// convert to and from the 38400 bytes of video memory. File bytes are assembled little-endian on any
// host. The fast paths (block copies, SSE2 marker maps, AVX2 and AVX-512 versions chosen at run time,
// listed in qim_paths.h) are used on little-endian x86 hosts; other hosts take 64-bit or word-at-a-time
// paths with the same results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qim::codec {

inline constexpr std::size_t kPaletteBytes = 48;
inline constexpr std::size_t kPlanes = 4;
inline constexpr std::size_t kPlaneWords = 19200;
inline constexpr std::size_t kPlaneBytes = 38400;

inline constexpr uint16_t kZeroRun = 16009;         // 0x3E89, followed by a count of 0x0000 words
inline constexpr uint16_t kOnesRun = 16008;         // 0x3E88, followed by a count of 0xFFFF words
inline constexpr uint16_t kEndOfPlane = 9999;       // 0x270F, rest of the plane is 0x0000
inline constexpr uint16_t kMarkerMendBit = 0x0002;  // flipped in plane words equal to a marker

// Longest record our encoder writes: 19199 literals, kOnesRun, 1, kEndOfPlane.
inline constexpr std::size_t kMaxPlaneCodeWords = 19202;
inline constexpr std::size_t kSmallestFileBytes = kPaletteBytes + kPlanes * 2;  // 56
inline constexpr std::size_t kLargestEncodedFileBytes = kPaletteBytes + kPlanes * kMaxPlaneCodeWords * 2;

static_assert(kPlaneBytes == 640 * 480 / 8 && kPlaneWords * 2 == kPlaneBytes);
static_assert((kZeroRun ^ kMarkerMendBit) == 16011 && (kOnesRun ^ kMarkerMendBit) == 16010 &&
              (kEndOfPlane ^ kMarkerMendBit) == 9997);

using Palette = std::array<uint8_t, kPaletteBytes>;
using Plane = std::array<uint16_t, kPlaneWords>;  // host-order words, word j = plane bytes 2j, 2j+1

struct Picture {
  Palette palette{};
  std::array<Plane, kPlanes> planes{};

  friend bool operator==(const Picture&, const Picture&) = default;
};

constexpr bool is_marker(uint16_t word) {
  return word == kZeroRun || word == kOnesRun || word == kEndOfPlane;
}

// The plane word a run marker repeats.
constexpr uint16_t run_word(uint16_t marker) {
  return marker == kZeroRun ? uint16_t{0x0000} : uint16_t{0xFFFF};
}

// The word our encoders write for a plane word: itself, or with bit 1 flipped if it equals a marker.
constexpr uint16_t mend_marker_word(uint16_t word) {
  return is_marker(word) ? static_cast<uint16_t>(word ^ kMarkerMendBit) : word;
}

enum class Error : uint8_t {
  None,
  TruncatedPalette,       // the file ends inside the 48 palette bytes
  TruncatedPlaneRecord,   // the input ends inside a plane record, before its end-of-plane marker
  RunMarkerWithoutCount,  // a run marker is the last word of the input
  CodeBufferTooSmall,     // encode_plane was given fewer than kMaxPlaneCodeWords words to write to
};

std::string_view to_string(Error error);  // a stable name, e.g. "truncated-plane-record"
std::string_view message(Error error);    // a sentence for the user

struct PlaneDecodeResult {
  Error error = Error::None;
  // Words of the input that belong to the record, its end-of-plane marker included. On an error: all
  // words of the input (the record took them all and still did not end).
  std::size_t words_consumed = 0;
  // Literals plus run counts of the record. More than kPlaneWords means the record overflowed: the words
  // past the end of the plane were dropped. That is reported, not an error.
  uint64_t words_given = 0;

  bool ok() const { return error == Error::None; }
  bool overflowed() const { return words_given > kPlaneWords; }
};

// Decodes one plane record from its words (host order). Words beyond kPlaneWords are dropped and the
// record is read on to its end marker, so a following record stays aligned. The plane is always fully
// written: on an error it holds the words given so far, then 0x0000.
PlaneDecodeResult decode_plane_record(std::span<const uint16_t> words,
                                      std::span<uint16_t, kPlaneWords> plane);

struct FileDecodeResult {
  // The first error met. Decoding stops there, so the error sticks: no later plane is decoded.
  Error error = Error::None;
  // Planes whose record ended with its marker, 0..4: what QIMLOAD would put on the screen.
  int planes_complete = 0;
  // Bit p set: the record of plane p gave more than kPlaneWords words (see PlaneDecodeResult).
  uint8_t overflowed_planes = 0;
  // File bytes read: palette and records, through the fourth end marker on success.
  std::size_t bytes_consumed = 0;

  bool ok() const { return error == Error::None; }
  bool overflowed(std::size_t plane) const { return (overflowed_planes >> plane) & 1u; }
};

// Decodes a whole file. `picture` is overwritten in full: palette bytes missing from the file are 0; the
// plane whose record was cut short holds what it gave, then 0x0000; planes after it are all 0x0000.
// Bytes after the fourth end marker are ignored, and so is an odd last byte.
FileDecodeResult decode_file(std::span<const uint8_t> file, Picture& picture);

// The same, straight into the 48 palette bytes and the four planes as video memory holds them (38400
// bytes each, plane_to_bytes order), so that a display decodes into the planes it renders from.
FileDecodeResult decode_file_to_planes(std::span<const uint8_t> file,
                                       std::span<uint8_t, kPaletteBytes> palette,
                                       const std::array<std::span<uint8_t, kPlaneBytes>, kPlanes>& planes);

struct EncodeResult {
  Error error = Error::None;
  std::size_t words = 0;            // code words written, end marker included
  std::size_t markers_changed = 0;  // plane words equal to a marker, written with bit 1 flipped

  bool ok() const { return error == Error::None; }
};

// Encodes one plane by the saver's one-pass rule (runs of 3 or more words get a marker, shorter runs
// stay literal, the word ending a run is a literal, a trailing 0xFFFF run always gets a marker, a trailing
// 0x0000 run is left to the end marker, 9999 last), with marker words mended first. `code` must hold at
// least kMaxPlaneCodeWords words; otherwise nothing is written and kCodeBufferTooSmall comes back. The
// words of `code` past the `words` written are scratch (the encoder stores whole blocks).
EncodeResult encode_plane(std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code);

struct EncodedFile {
  std::vector<uint8_t> bytes;
  std::size_t markers_changed = 0;  // over all four planes
};

// Encodes palette and four planes into the bytes of a QIM file, as QIMSAVE writes it.
EncodedFile encode_file(const Picture& picture);

// Words to bytes, low byte first, as many as `bytes` holds. Returns the bytes written.
std::size_t store_words_le(std::span<const uint16_t> words, std::span<uint8_t> bytes);

// A plane between host words and the 38400 bytes of video memory (word j = bytes 2j low, 2j+1 high).
void plane_to_bytes(std::span<const uint16_t, kPlaneWords> plane, std::span<uint8_t, kPlaneBytes> bytes);
void plane_from_bytes(std::span<const uint8_t, kPlaneBytes> bytes, std::span<uint16_t, kPlaneWords> plane);

// Word-at-a-time transcriptions of the reader's and the saver's rules, with the same decoding
// policy and marker mend as the functions above. Slow on purpose: the tests and the fuzzer hold the fast
// code to them, result for result and word for word.
namespace reference {
FileDecodeResult decode_file(std::span<const uint8_t> file, Picture& picture);
EncodeResult encode_plane(std::span<const uint16_t, kPlaneWords> plane, std::span<uint16_t> code);
}  // namespace reference

}  // namespace qim::codec
