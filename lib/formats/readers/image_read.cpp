// Sniffing, the error texts, the dispatch and the alpha helpers (image_read.h).
#include "lib/formats/readers/image_read.h"

#include <algorithm>
#include <cstring>

#include "lib/formats/readers/reader_util.h"
#include "lib/formats/sniff.h"

namespace qim::readers {

std::string_view to_string(Format format) {
  switch (format) {
    case Format::kUnknown:
      return "unknown";
    case Format::kPng:
      return "png";
    case Format::kPnm:
      return "pnm";
    case Format::kPcx:
      return "pcx";
    case Format::kJpeg:
      return "jpeg";
    case Format::kGif:
      return "gif";
    case Format::kBmp:
      return "bmp";
    case Format::kTiff:
      return "tiff";
    case Format::kWebp:
      return "webp";
  }
  return "unknown";
}

std::string_view name(Format format) {
  switch (format) {
    case Format::kUnknown:
      return "unknown";
    case Format::kPng:
      return "PNG";
    case Format::kPnm:
      return "PNM";
    case Format::kPcx:
      return "PCX";
    case Format::kJpeg:
      return "JPEG";
    case Format::kGif:
      return "GIF";
    case Format::kBmp:
      return "BMP";
    case Format::kTiff:
      return "TIFF";
    case Format::kWebp:
      return "WebP";
  }
  return "unknown";
}

// The rule is the formats library's, which also bounds the input by the kind.
Format sniff(std::span<const uint8_t> file) {
  switch (formats::sniff(file)) {
    case formats::Kind::png:
      return Format::kPng;
    case formats::Kind::pnm:
      return Format::kPnm;
    case formats::Kind::pcx:
      return Format::kPcx;
    case formats::Kind::jpeg:
      return Format::kJpeg;
    case formats::Kind::gif:
      return Format::kGif;
    case formats::Kind::bmp:
      return Format::kBmp;
    case formats::Kind::tiff:
      return Format::kTiff;
    case formats::Kind::webp:
      return Format::kWebp;
    case formats::Kind::unknown:
      break;
  }
  return Format::kUnknown;
}

std::string_view to_string(Error error) {
  switch (error) {
    case Error::kNone:
      return "none";
    case Error::kUnknownFormat:
      return "unknown-format";
    case Error::kNoReader:
      return "no-reader";
    case Error::kTruncated:
      return "truncated";
    case Error::kCorrupt:
      return "corrupt";
    case Error::kUnsupported:
      return "unsupported";
    case Error::kTooLarge:
      return "too-large";
  }
  return "unknown";
}

std::string_view message(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kUnknownFormat:
      return "not a picture file of a known format";
    case Error::kNoReader:
      return "a format this reader leaves to another";
    case Error::kTruncated:
      return "the file ends before its picture does";
    case Error::kCorrupt:
      return "the file's data is damaged";
    case Error::kUnsupported:
      return "a kind of picture that cannot be read";
    case Error::kTooLarge:
      return "the picture is too large";
  }
  return "unknown error";
}

std::string ReadResult::what() const {
  std::string line(message(error));
  if (!detail.empty()) line += ": " + detail;
  return line;
}

ReadResult read_image(std::span<const uint8_t> file, const Limits& limits) {
  const Format format = sniff(file);
  switch (format) {
    case Format::kPcx:
      return read_pcx(file, limits);
    case Format::kBmp:
      return read_bmp(file, limits);
    case Format::kJpeg:
      return read_jpeg(file, limits);
    case Format::kGif:
      return read_gif(file, limits);
    case Format::kTiff:
      return read_tiff(file, limits);
    case Format::kWebp:
      return read_webp(file, limits);
    case Format::kPng:
    case Format::kPnm:
      return detail::fail(Error::kNoReader, std::string(name(format)) + " file");
    case Format::kUnknown:
      break;
  }
  return detail::fail(Error::kUnknownFormat, {});
}

std::vector<uint8_t> to_rgb(const Image& image, std::array<uint8_t, 3> background) {
  const std::size_t count = std::size_t(image.width) * image.height;
  if (!image.has_alpha) return image.pixels;
  std::vector<uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* p = &image.pixels[i * 4];
    const unsigned a = p[3];
    for (int c = 0; c < 3; ++c)
      rgb[i * 3 + c] = static_cast<uint8_t>((p[c] * a + background[c] * (255 - a) + 127) / 255);
  }
  return rgb;
}

namespace detail {

void drop_opaque_alpha(Image& image) {
  if (!image.has_alpha) return;
  const std::size_t count = std::size_t(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i)
    if (image.pixels[i * 4 + 3] != 255) return;
  for (std::size_t i = 0; i < count; ++i) std::memmove(&image.pixels[i * 3], &image.pixels[i * 4], 3);
  image.pixels.resize(count * 3);
  image.has_alpha = false;
}

}  // namespace detail

}  // namespace qim::readers
