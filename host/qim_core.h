// The host tool's pure core: what `qim` knows about QIM, PCX and netpbm files, in memory only. No I/O,
// no libraries besides the suite's codec and PCX decoder, so the fuzzers and the tests take it as it is.
//
// A picture on the host is `Indexed`: the 16 DAC colours (6 bits a channel) and one colour number a
// pixel, 640 x 480, rows top to bottom. The renderer shows a DAC value v as the 8-bit (v << 2) | (v >> 4);
// every RGB output of `qim` uses that rule, so what it writes equals a screenshot of the machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/pcx/pcx_decode.h"
#include "pc/hw/dac.h"

namespace qim::host {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
inline constexpr int kColours = 16;

// Palette values between the DAC's 6 bits and 8-bit colour, by the rule the screen shows them with.
using pc::dac_to_8bit;
using pc::to_dac;

struct Indexed {
  codec::Palette palette{};                                     // 16 x (r, g, b), 6-bit
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kPixels);  // colour numbers 0..15

  friend bool operator==(const Indexed&, const Indexed&) = default;
};

// Planes to colour numbers and back (colour = plane0 + 2 plane1 + 4 plane2 + 8 plane3, bit 7 leftmost).
Indexed to_indexed(const codec::Picture& picture);
codec::Picture to_picture(const Indexed& picture);

// The picture as the screen shows it: 8-bit RGB, 3 bytes a pixel.
std::vector<uint8_t> to_rgb(const Indexed& picture);

// ---- QIM files -------------------------------------------------------------------------------------

// One plane record as it stands in the file.
struct RecordStats {
  std::size_t offset = 0;  // file offset of its first word
  std::size_t words = 0;   // code words, end marker included (those present on a cut record)
  std::size_t literals = 0;
  std::size_t zero_runs = 0;    // 16009 markers
  std::size_t ones_runs = 0;    // 16008 markers
  uint64_t zero_run_words = 0;  // plane words the zero runs give
  uint64_t ones_run_words = 0;
  uint64_t words_given = 0;  // literals plus run counts; more than 19200 overflows
  bool complete = false;     // ended by its end marker
};

struct Inspection {
  std::size_t size = 0;              // file bytes
  codec::FileDecodeResult decode;    // the codec's verdict
  std::size_t trailing_bytes = 0;    // after the fourth end marker
  std::vector<RecordStats> records;  // those the file starts, 0..4
  codec::Palette palette{};          // missing bytes are 0
  std::string other_kind;            // "is a PNG picture, not QIM: ..." when the bytes say so

  // Nothing wrong: four records, none overflowing, nothing after them.
  bool clean() const {
    return other_kind.empty() && decode.ok() && decode.overflowed_planes == 0 && trailing_bytes == 0;
  }
  // What is wrong, one phrase each ("truncated plane 2", "plane 1 record overflows by 12 words",
  // "6 trailing bytes"); empty for a clean file.
  std::vector<std::string> problems() const;
};

Inspection inspect(std::span<const uint8_t> file);

// The one line `qim info` prints for a file; `name` leads it.
std::string info_line(std::string_view name, const Inspection& inspection);
// `qim info -v`: palette and records, several lines, each ending in a newline.
std::string info_details(const Inspection& inspection);
// One JSON object for the file (no newline); `verbose` adds the palette and the records.
std::string info_json(std::string_view name, const Inspection& inspection, bool verbose);
// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

// What a file that is not QIM is, when its first bytes say so: "is a PNG picture, not QIM: use qim
// frompng" (also GIF, PCX, BMP and netpbm); empty otherwise. A QIM file's 48 palette bytes are each
// below 64, which the signatures of those formats are not, so no QIM file is ever named another kind.
std::string other_kind(std::span<const uint8_t> file);

// Decodes a QIM file for conversion. A file whose records do not all end (truncated) is refused: an
// empty string comes back on success, else the reason ("truncated plane 2").
std::string decode_qim(std::span<const uint8_t> file, Indexed& out);

// ---- the bounds of inputs ---------------------------------------------------------------------------

// Every input is read up to the most bytes a file of its kind can hold, so that an endless one (a
// device, a pipe) costs no more than that; a longer input is not a picture of that kind.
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
// Why the decoder of `format` refuses `head` by its header alone, or empty.
std::string header_refusal(Format format, std::span<const uint8_t> head);
// "QIM", "PNG", "PPM, PGM or PBM", "PCX".
const char* format_name(Format format);
// Whether `head` starts as a file of `format` does (QIM: always).
bool has_signature(Format format, std::span<const uint8_t> head);

// ---- PCX files -------------------------------------------------------------------------------------

// The QIM file that PCX2QIM writes for a PCX file: the same header check and message, the same reader
// (the picture as the machine would draw it), the same saver. An empty `error` means success.
struct PcxToQim {
  std::vector<uint8_t> qim;
  std::string error;  // e.g. "SMALL.PCX is 320x200 with ..., not 640x480 ..."
};
PcxToQim pcx_to_qim(std::span<const uint8_t> pcx, std::string_view name);

// A 640x480 four-plane PCX file of the picture, with the header PCX2QIM takes. The palette is stored in
// 8 bits by dac_to_8bit, which the reader's (v x 64) div 256 turns back into the same 6-bit values.
std::vector<uint8_t> encode_pcx(const Indexed& picture);

// ---- netpbm ----------------------------------------------------------------------------------------

std::vector<uint8_t> encode_ppm(const Indexed& picture);  // P6, maxval 255

// Any PPM, PGM or PBM, raw or plain, as 8-bit RGB. Values of another maxval are scaled to 0..255.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
};
inline constexpr uint64_t kMaxInputPixels = uint64_t{1} << 26;  // checked before anything is allocated
// "picture too large (30000x30000, over 67108864 pixels)": what every reader says of a header past it.
std::string too_many_pixels(uint64_t width, uint64_t height);
std::string decode_pnm(std::span<const uint8_t> file, RgbImage& out);

// ---- from RGB to QIM -------------------------------------------------------------------------------

// A 640x480 picture of at most 16 colours as it is: colours in order of first appearance, kept at
// 6 bits by to_dac. False when it has other dimensions or more than 16 distinct colours.
bool indexed_exactly(const RgbImage& image, Indexed& out);

// Numbers the colours anew (palette and pixels alike, the same picture on the screen) when a plane word
// of the picture equals a marker: the encoder would have to change such a word, and with it a pixel.
// The numbering is kept when it is free of marker words; otherwise the first free one of: the numbers
// with some of their bits inverted, then permutations in a fixed pseudo-random order. Returns false
// when none was found (the picture is then unchanged; a marker word in a plane of 19200 random words
// is already rare, and in every numbering at once practically impossible).
bool avoid_marker_words(Indexed& picture);

// A thumbnail of the rendered picture: the largest size within `size` x `size` (never above 640x480),
// each pixel the average of the pixels it covers.
RgbImage thumbnail(const Indexed& picture, int size);

}  // namespace qim::host
