// The PCX reader as a pure function: file bytes in, palette and video memory planes out. Its rules for
// the picture data are those of the scanner (pcx_scan.h) that PCX2QIM's PCXLOAD drives against the
// virtual VGA; free of the machine, host tools, the oracle tests and the benchmarks can use it.
//
// PCX file, as far as this reader is concerned (offsets in bytes, words little-endian):
//
//   0    manufacturer        10 for a PCX file
//   1    version             not used
//   2    encoding            1 = run-length
//   3    bits per pixel      1 per plane for a 16-colour picture
//   4    xmin, ymin,         picture window, both corners included: 0, 0, 639, 479
//        xmax, ymax          (four words)
//   12   resolution          two words, not used
//   16   colour map          16 x (red, green, blue), 8 bits each
//   64   reserved            not used
//   65   planes              4
//   66   bytes per line      80, one plane line
//   68   palette info        not used
//   70   screen size, filler not used
//   128  picture data
//
// Picture data: a byte above 0xC0 (0xC1..0xFF) is a run of (byte - 192) copies of the byte that follows;
// any other byte, 0xC0 included, stands for itself. The decoded stream is plane lines of 80
// bytes, planes 0, 1, 2, 3 of row 0, then those of row 1, and so on; bit 7 of a byte is its leftmost pixel.
//
// `decode` does no checking: it takes every file for a 640x480 four-plane picture, exactly as the reader
// on the machine does, garbled pictures and writes past the visible screen included. `check_header` is the
// separate gate a caller runs first when it wants to refuse other kinds of PCX file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qim::pcx {

inline constexpr std::size_t kHeaderBytes = 128;
inline constexpr std::size_t kPaletteOffset = 16;
inline constexpr std::size_t kPaletteBytes = 48;  // 16 x (red, green, blue)
inline constexpr int kPlaneCount = 4;
inline constexpr int kLineBytes = 80;  // one plane line of a 640-pixel row
inline constexpr int kRows = 480;
inline constexpr std::size_t kVideoPlaneBytes = 65536;  // the whole A000h segment of one plane
inline constexpr std::size_t kPictureBytes = 38400;     // the visible part: 480 rows of 80 bytes
inline constexpr std::size_t kPictureWords = 19200;

inline constexpr uint8_t kManufacturer = 10;
inline constexpr uint8_t kRunLengthEncoding = 1;
inline constexpr uint8_t kRunBase = 192;  // 0xC0: bytes above it are runs, the byte itself is a literal

// The 128-byte header, parsed field by field from its byte offsets.
struct Header {
  uint8_t manufacturer = 0;
  uint8_t version = 0;
  uint8_t encoding = 0;
  uint8_t bits_per_pixel = 0;
  uint16_t x_min = 0;
  uint16_t y_min = 0;
  uint16_t x_max = 0;
  uint16_t y_max = 0;
  uint16_t horizontal_dpi = 0;
  uint16_t vertical_dpi = 0;
  std::array<uint8_t, kPaletteBytes> colour_map{};  // 8-bit values, as stored
  uint8_t reserved = 0;
  uint8_t planes = 0;
  uint16_t bytes_per_line = 0;
  uint16_t palette_info = 0;
};

// Nothing when the file is shorter than a header.
std::optional<Header> parse_header(std::span<const uint8_t> file);

// What a header says the picture is, e.g. "320x200 with 1 plane of 8 bits per pixel".
std::string describe(const Header& header);

enum class HeaderStatus {
  Ok,
  TooShort,        // fewer than 128 bytes
  NotPcx,          // manufacturer byte is not 10
  NotRunLength,    // encoding byte is not 1
  WrongPicture,    // not 640x480 with 4 planes of 1 bit
  WrongLineBytes,  // the right picture, but plane lines of another length
};

struct HeaderCheck {
  HeaderStatus status = HeaderStatus::Ok;
  // What the file is, worded to follow its name and "is", e.g. "too short to be a PCX file" or
  // "320x200 with 1 plane of 8 bits per pixel, not 640x480 with 4 planes of 1 bit per pixel". A good
  // header gets its description too.
  std::string message;

  bool ok() const { return status == HeaderStatus::Ok; }
  // The whole line for the user: "SMALL.PCX is 320x200 with ...".
  std::string for_file(std::string_view file_name) const;
};

// Accepts exactly the kind of file the reader draws correctly: manufacturer 10, run-length encoding,
// 1 bit per pixel, 4 planes, 80 bytes per line, a window of 640x480 pixels wherever it lies (the reader
// does not look at its position).
HeaderCheck check_header(std::span<const uint8_t> file);

using Palette = std::array<uint8_t, kPaletteBytes>;  // 6-bit DAC values 0..63

// The DAC value the reader sets for a colour map byte v: (v x 64) div 256, the top six bits.
constexpr uint8_t dac_value(uint8_t v) {
  return static_cast<uint8_t>(v * 64 / 256);
}

// The palette the reader sets, dac_value of each colour map byte; bytes missing from a short file count
// as 0.
Palette read_palette(std::span<const uint8_t> file);

struct Picture {
  Palette palette{};
  // Four planes of 64 KiB, plane p at bytes p x 65536 ... The visible picture is the first 38400 bytes
  // of each plane; files with more than 480 rows write beyond it and wrap to the top.
  std::vector<uint8_t> video = std::vector<uint8_t>(kPlaneCount * kVideoPlaneBytes);

  std::span<uint8_t, kVideoPlaneBytes> plane(int p);
  std::span<const uint8_t, kVideoPlaneBytes> plane(int p) const;
};

// Decodes the whole file as the machine-side reader would draw it onto a screen cleared to colour 0.
Picture decode(std::span<const uint8_t> file);

// The same into an existing picture, so that repeated decoding reuses its memory. All of `out` is
// overwritten; its video vector is resized if it has the wrong size.
void decode_into(std::span<const uint8_t> file, Picture& out);

// The scanner alone, byte by byte, as PCXLOAD runs it on the machine. Slow on purpose: tests and the
// fuzzer hold `decode` (its fast lines) to it.
namespace reference {
Picture decode(std::span<const uint8_t> file);
}  // namespace reference

// The visible part of one plane as the 19200 words of a QIM plane: word j is bytes 2j (low) and 2j + 1.
void plane_words(std::span<const uint8_t, kVideoPlaneBytes> plane, std::span<uint16_t, kPictureWords> words);
std::array<uint16_t, kPictureWords> plane_words(std::span<const uint8_t, kVideoPlaneBytes> plane);

}  // namespace qim::pcx
