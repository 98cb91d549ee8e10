// The pictures people have, read from memory: file bytes in, an 8-bit RGB or RGBA picture of any size
// or a typed error out. No files, no printing, no globals; every reader refuses a picture whose decoded
// size is over the caller's limit before it allocates the pixels.
//
// Which reader a file needs is told by its first bytes, never by its name (lib/formats/sniff.h):
//
//   PNG   89 50 4E 47 0D 0A 1A 0A             (read by the PNG reader beside this one)
//   PNM   'P' '1'..'7' then white space       (read by the netpbm reader beside this one)
//   PCX   0A, version 0..5, encoding 1, bits per pixel 1, 2, 4 or 8
//   JPEG  FF D8 FF                            libjpeg-turbo
//   GIF   "GIF87a" or "GIF89a"                giflib, the first picture
//   BMP   "BM", then a DIB header size of 12, 40, 52, 56, 64, 108 or 124 at offset 14
//   TIFF  "II" 2A 00, "MM" 00 2A (or 2B: BigTIFF)   libtiff, the first directory
//   WebP  "RIFF", 4 bytes, "WEBP"             libwebp, the first frame of an animation
//
// Pixels come top-down, rows without padding, 3 bytes (R, G, B) or 4 (R, G, B, A, alpha not
// premultiplied) a pixel. A picture gets an alpha channel only when some pixel is not opaque.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qim::readers {

// The most decoded pixel bytes a reader makes unless told otherwise: the host tool's bound on any input.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t{512} << 20;

struct Limits {
  // Width x height x (3, or 4 with alpha) of the picture, and for the libraries that decode into a
  // buffer of their own (TIFF's 4-byte raster, GIF's and WebP's RGBA canvas) that buffer's size.
  uint64_t max_decoded_bytes = kMaxDecodedBytes;
};

enum class Format : uint8_t { Unknown, Png, Pnm, Pcx, Jpeg, Gif, Bmp, Tiff, Webp };

std::string_view to_string(Format format);  // a stable lower-case name: "png", "pcx", "jpeg" ...
std::string_view name(Format format);       // the name people use: "PNG", "PCX", "JPEG" ...

// The format the file's first bytes name; kUnknown when none does.
Format sniff(std::span<const uint8_t> file);

enum class Error : uint8_t {
  None,
  UnknownFormat,  // the first bytes name no format that is read here
  NoReader,       // a format read by another reader (PNG, PNM)
  Truncated,      // the file ends before its picture does
  Corrupt,        // the data breaks the format's rules
  Unsupported,    // a well-formed file of a kind no reader here takes
  TooLarge,       // the header promises a picture over the limit
};

std::string_view to_string(Error error);  // a stable name, e.g. "too-large"
std::string_view message(Error error);    // a sentence for the user

struct Image {
  int width = 0;
  int height = 0;
  bool has_alpha = false;
  std::vector<uint8_t> pixels;  // height rows of width x channels() bytes

  int channels() const { return has_alpha ? 4 : 3; }
};

struct ReadResult {
  Error error = Error::None;
  // The particular fault, in the reader's or the library's own words, e.g. "Premature end of JPEG file".
  std::string detail;
  Image image;

  bool ok() const { return error == Error::None; }
  // The whole line for the user: message(error), then ": " and the detail when there is one.
  std::string what() const;
};

// One reader a format. Each takes the whole file.
ReadResult read_pcx(std::span<const uint8_t> file, const Limits& limits = {});
ReadResult read_bmp(std::span<const uint8_t> file, const Limits& limits = {});
ReadResult read_jpeg(std::span<const uint8_t> file, const Limits& limits = {});
ReadResult read_gif(std::span<const uint8_t> file, const Limits& limits = {});
ReadResult read_tiff(std::span<const uint8_t> file, const Limits& limits = {});
ReadResult read_webp(std::span<const uint8_t> file, const Limits& limits = {});

// Sniffs the file and runs its reader: kUnknownFormat or kNoReader (PNG, PNM) when there is none here.
ReadResult read_image(std::span<const uint8_t> file, const Limits& limits = {});

// The picture as 3-byte RGB, alpha composed onto `background` (a picture without alpha as it is).
std::vector<uint8_t> to_rgb(const Image& image, std::array<uint8_t, 3> background);

}  // namespace qim::readers
