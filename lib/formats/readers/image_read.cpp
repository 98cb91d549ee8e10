// Sniffing, the error texts, the dispatch and the alpha helpers (image_read.h).
#include "lib/formats/readers/image_read.h"

#include <algorithm>
#include <cstring>

#include "lib/formats/readers/reader_util.h"

namespace qim::readers {

namespace {

bool starts_with(std::span<const uint8_t> file, std::string_view magic, std::size_t at = 0) {
  return file.size() >= at + magic.size() && std::memcmp(file.data() + at, magic.data(), magic.size()) == 0;
}

bool is_pnm_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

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

Format sniff(std::span<const uint8_t> file) {
  if (starts_with(file, "\x89PNG\r\n\x1a\n")) return Format::kPng;
  if (starts_with(file, "\xff\xd8\xff")) return Format::kJpeg;
  if (starts_with(file, "GIF87a") || starts_with(file, "GIF89a")) return Format::kGif;
  if (starts_with(file, "RIFF") && starts_with(file, "WEBP", 8)) return Format::kWebp;
  if (starts_with(file, std::string_view("II\x2a\0", 4)) ||
      starts_with(file, std::string_view("MM\0\x2a", 4)) ||
      starts_with(file, std::string_view("II\x2b\0", 4)) ||
      starts_with(file, std::string_view("MM\0\x2b", 4)))
    return Format::kTiff;
  if (starts_with(file, "BM") && file.size() >= 18) {
    const uint32_t header = detail::le32(file, 14);
    if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
        header == 124)
      return Format::kBmp;
  }
  // PCX has no magic word: four header bytes of a few values each (versions 0, 2, 3, 4 and 5).
  if (file.size() >= 4 && file[0] == 0x0a && file[1] <= 5 && file[1] != 1 && file[2] == 1 &&
      (file[3] == 1 || file[3] == 2 || file[3] == 4 || file[3] == 8))
    return Format::kPcx;
  if (file.size() >= 3 && file[0] == 'P' && file[1] >= '1' && file[1] <= '7' && is_pnm_space(file[2]))
    return Format::kPnm;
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
