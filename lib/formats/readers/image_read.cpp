// Sniffing, the error texts, the dispatch and the alpha helpers (image_read.h).
#include "lib/formats/readers/image_read.h"

#include <algorithm>
#include <cstring>

#include "lib/formats/readers/reader_util.h"
#include "lib/formats/sniff.h"

namespace qim::readers {

// The switch has no default, so a compiler that checks switches can point out a Format value added
// without a name here.
std::string_view to_string(Format format) {
  switch (format) {
    case Format::Unknown:
      return "unknown";
    case Format::Png:
      return "png";
    case Format::Pnm:
      return "pnm";
    case Format::Pcx:
      return "pcx";
    case Format::Jpeg:
      return "jpeg";
    case Format::Gif:
      return "gif";
    case Format::Bmp:
      return "bmp";
    case Format::Tiff:
      return "tiff";
    case Format::Webp:
      return "webp";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

std::string_view name(Format format) {
  switch (format) {
    case Format::Unknown:
      return "unknown";
    case Format::Png:
      return "PNG";
    case Format::Pnm:
      return "PNM";
    case Format::Pcx:
      return "PCX";
    case Format::Jpeg:
      return "JPEG";
    case Format::Gif:
      return "GIF";
    case Format::Bmp:
      return "BMP";
    case Format::Tiff:
      return "TIFF";
    case Format::Webp:
      return "WebP";
  }
  return "unknown";
}

// The rule is the formats library's, which also bounds the input by the kind.
Format sniff(std::span<const uint8_t> file) {
  // Each kind is mapped by name rather than cast, so the two enums need not share an order. A kind
  // with no case here ends up as Unknown.
  switch (formats::sniff(file)) {
    case formats::Kind::Png:
      return Format::Png;
    case formats::Kind::Pnm:
      return Format::Pnm;
    case formats::Kind::Pcx:
      return Format::Pcx;
    case formats::Kind::Jpeg:
      return Format::Jpeg;
    case formats::Kind::Gif:
      return Format::Gif;
    case formats::Kind::Bmp:
      return Format::Bmp;
    case formats::Kind::Tiff:
      return Format::Tiff;
    case formats::Kind::Webp:
      return Format::Webp;
    case formats::Kind::Unknown:
      break;
  }
  return Format::Unknown;
}

std::string_view to_string(Error error) {
  switch (error) {
    case Error::None:
      return "none";
    case Error::UnknownFormat:
      return "unknown-format";
    case Error::NoReader:
      return "no-reader";
    case Error::Truncated:
      return "truncated";
    case Error::Corrupt:
      return "corrupt";
    case Error::Unsupported:
      return "unsupported";
    case Error::TooLarge:
      return "too-large";
  }
  return "unknown";
}

std::string_view message(Error error) {
  switch (error) {
    case Error::None:
      return "no error";
    case Error::UnknownFormat:
      return "not a picture file of a known format";
    case Error::NoReader:
      return "a format this reader leaves to another";
    case Error::Truncated:
      return "the file ends before its picture does";
    case Error::Corrupt:
      return "the file's data is damaged";
    case Error::Unsupported:
      return "a kind of picture that cannot be read";
    case Error::TooLarge:
      return "the picture is too large";
  }
  return "unknown error";
}

// For NoReader with the detail "PNG file" this gives "a format this reader leaves to another: PNG
// file".
std::string ReadResult::what() const {
  std::string line(message(error));
  if (!detail.empty()) line += ": " + detail;
  return line;
}

// The sniffed format alone picks the reader, and its result is returned as it is: when that reader
// fails, no other is tried.
ReadResult read_image(std::span<const uint8_t> file, const Limits& limits) {
  const Format format = sniff(file);
  switch (format) {
    case Format::Pcx:
      return read_pcx(file, limits);
    case Format::Bmp:
      return read_bmp(file, limits);
    case Format::Jpeg:
      return read_jpeg(file, limits);
    case Format::Gif:
      return read_gif(file, limits);
    case Format::Tiff:
      return read_tiff(file, limits);
    case Format::Webp:
      return read_webp(file, limits);
    // Recognised but not decoded here; the detail names the format, so the caller can tell which
    // reader to turn to.
    case Format::Png:
    case Format::Pnm:
      return detail::fail(Error::NoReader, std::string(name(format)) + " file");
    case Format::Unknown:
      break;
  }
  return detail::fail(Error::UnknownFormat, {});
}

std::vector<uint8_t> to_rgb(const Image& image, std::array<uint8_t, 3> background) {
  // Widened before multiplying: 50000 x 50000 is 2.5 billion, past what a 32-bit int holds.
  const std::size_t count = std::size_t(image.width) * image.height;
  if (!image.has_alpha) return image.pixels;
  std::vector<uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* p = &image.pixels[i * 4];
    const unsigned a = p[3];
    // Adding 127 rounds to the nearest value. A channel of 200 at alpha 128 over 255 gives (25600
    // + 32385 + 127) / 255 = 227. Alpha 255 returns the pixel exactly, alpha 0 the background.
    for (int c = 0; c < 3; ++c)
      rgb[i * 3 + c] = static_cast<uint8_t>((p[c] * a + background[c] * (255 - a) + 127) / 255);
  }
  return rgb;
}

namespace detail {

// Works in two passes, so a picture with even one pixel that is not opaque is left untouched.
// Callers run it once every alpha byte is final.
void drop_opaque_alpha(Image& image) {
  if (!image.has_alpha) return;
  const std::size_t count = std::size_t(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i)
    if (image.pixels[i * 4 + 3] != 255) return;
  // Packs in place, first pixel to last: pixel i moves from 4i down to 3i, so no pixel still to be
  // read is overwritten. Source and target overlap for the first pixels (bytes 4..6 go to 3..5),
  // hence memmove.
  for (std::size_t i = 0; i < count; ++i) std::memmove(&image.pixels[i * 3], &image.pixels[i * 4], 3);
  // The size and has_alpha must change together, since channels() derives the pixel stride from
  // the flag.
  image.pixels.resize(count * 3);
  image.has_alpha = false;
}

}  // namespace detail

}  // namespace qim::readers
