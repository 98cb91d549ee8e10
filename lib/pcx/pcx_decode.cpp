#include "lib/pcx/pcx_decode.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/little_endian.h"
#include "lib/pcx/pcx_scan.h"

namespace qim::pcx {

namespace {

constexpr uint32_t kSegmentMask = 0xFFFF;  // video memory offsets are 16 bits

uint16_t word_at(std::span<const uint8_t> bytes, std::size_t offset) {
  return base::le16(bytes, offset);
}

std::string plural(long n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A fill through the A000h segment: it runs upward from the 16-bit offset and wraps past FFFFh to the
// start of the same plane.
void fill_plane(uint8_t* plane, uint32_t offset, uint32_t count, uint8_t value) {
  assert(count <= kMaxRun);
  offset &= kSegmentMask;
  const uint32_t before_wrap = std::min<uint32_t>(count, kVideoPlaneBytes - offset);
  std::memset(plane + offset, value, before_wrap);
  if (count > before_wrap) std::memset(plane, value, count - before_wrap);
}

// The scanner's draws into the four host planes.
class PlaneSink {
 public:
  explicit PlaneSink(uint8_t* video, int plane)
      : video_(video), plane_base_(video + plane * kVideoPlaneBytes) {}

  void draw(uint16_t offset, uint32_t count, uint8_t value) {
    if (count == 1) {
      plane_base_[offset] = value;
    } else {
      fill_plane(plane_base_, offset, count, value);
    }
  }
  void next_line(int plane) { plane_base_ = video_ + plane * kVideoPlaneBytes; }

 private:
  uint8_t* video_ = nullptr;
  uint8_t* plane_base_ = nullptr;
};

// Rows 0 to 818 lie wholly below offset 65536, and the stream reaches each of their bytes once, so until
// row 819 every byte it lands on is still 0. There a zero may be stored instead of skipped, and whole plane
// lines decoded without the per-byte steps of the scanner.
constexpr uint32_t kFreshRows = kVideoPlaneBytes / kLineBytes;

// The fast lines while they last, then the scanner from where they stopped. Once the stream reaches row
// 819, or the file has fewer than two bytes left (so that a run inside a fast line always has its value
// byte), it stays there: the rest is the scanner's.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> file, uint8_t* video) : file_(file), video_(video) {}

  void run(bool fast_lines) {
    while (fast_lines && at_.row < kFreshRows && position_ + 2 <= file_.size()) fresh_line();
    Scanner scanner(at_);
    PlaneSink sink(video_, at_.plane);
    if (position_ < file_.size()) scanner.feed(file_.subspan(position_), sink);
    scanner.finish(sink);
  }

 private:
  // The rest of the current plane line, or as much of it as the file holds short of its last byte, on a
  // line that nothing has been drawn on yet (see kFreshRows). Bytes are gathered in a scratch line with
  // room for a whole run past its end, so every run is one fixed-size store whatever its count.
  void fresh_line() {
    std::array<uint8_t, kLineBytes + kMaxRun + 1> scratch;
    const uint8_t* in = file_.data() + position_;
    const uint8_t* const last = file_.data() + file_.size() - 1;
    const uint32_t first = at_.column;
    uint32_t column = first;
    while (column < kLineBytes && in < last) {
      const uint8_t b = *in++;
      if (!is_run_byte(b)) {
        scratch[column++] = b;
        continue;
      }
      std::memset(scratch.data() + column, *in++, kMaxRun + 1);
      column += b - kRunBase;
    }
    position_ = in - file_.data();
    const uint32_t in_line = std::min<uint32_t>(column, kLineBytes);
    uint8_t* const plane_base = video_ + at_.plane * kVideoPlaneBytes;
    std::memcpy(plane_base + at_.line_offset() + first, scratch.data() + first, in_line - first);
    at_.column = in_line;
    if (at_.column < kLineBytes) return;
    at_.next_line();
    if (column > kLineBytes) {
      // A run that went past the line end: the rest goes to the next plane line, which may be row 819, so
      // it is drawn through the segment as the scanner draws it.
      const uint32_t remainder = column - kLineBytes;
      const uint8_t value = in[-1];
      if (value != 0) PlaneSink(video_, at_.plane).draw(at_.offset(), remainder, value);
      at_.column += remainder;
    }
  }

  std::span<const uint8_t> file_;
  uint8_t* video_ = nullptr;
  std::size_t position_ = kHeaderBytes;
  LineCursor at_;
};

void decode_with(std::span<const uint8_t> file, Picture& out, bool fast_lines) {
  out.palette = read_palette(file);
  out.video.assign(kPlaneCount * kVideoPlaneBytes, 0);
  Decoder(file, out.video.data()).run(fast_lines);
}

}  // namespace

std::optional<Header> parse_header(std::span<const uint8_t> file) {
  if (file.size() < kHeaderBytes) return std::nullopt;
  Header h;
  h.manufacturer = file[0];
  h.version = file[1];
  h.encoding = file[2];
  h.bits_per_pixel = file[3];
  h.x_min = word_at(file, 4);
  h.y_min = word_at(file, 6);
  h.x_max = word_at(file, 8);
  h.y_max = word_at(file, 10);
  h.horizontal_dpi = word_at(file, 12);
  h.vertical_dpi = word_at(file, 14);
  std::copy_n(file.begin() + kPaletteOffset, kPaletteBytes, h.colour_map.begin());
  h.reserved = file[64];
  h.planes = file[65];
  h.bytes_per_line = word_at(file, 66);
  h.palette_info = word_at(file, 68);
  return h;
}

std::string describe(const Header& header) {
  const long width = long{header.x_max} - header.x_min + 1;
  const long height = long{header.y_max} - header.y_min + 1;
  std::string text;
  if (width <= 0 || height <= 0) {
    text = "an empty picture (window " + std::to_string(header.x_min) + "," + std::to_string(header.y_min) +
           " to " + std::to_string(header.x_max) + "," + std::to_string(header.y_max) + ")";
  } else {
    text = std::to_string(width) + "x" + std::to_string(height);
    if (header.x_min != 0 || header.y_min != 0) {
      text += " at " + std::to_string(header.x_min) + "," + std::to_string(header.y_min);
    }
  }
  text += " with " + plural(header.planes, "plane", "planes") + " of " +
          plural(header.bits_per_pixel, "bit", "bits") + " per pixel";
  const int colour_bits = header.planes * header.bits_per_pixel;
  if (colour_bits >= 1 && colour_bits <= 8) {
    text += " (" + std::to_string(1 << colour_bits) + " colours)";
  } else if (colour_bits == 24) {
    text += " (true colour)";
  }
  return text;
}

std::string HeaderCheck::for_file(std::string_view file_name) const {
  return std::string(file_name) + " is " + message;
}

HeaderCheck check_header(std::span<const uint8_t> file) {
  const std::optional<Header> header = parse_header(file);
  if (!header) return {HeaderStatus::TooShort, "too short to be a PCX file"};
  if (header->manufacturer != kManufacturer) {
    return {HeaderStatus::NotPcx,
            "not a PCX file (first byte " + std::to_string(header->manufacturer) + ", not 10)"};
  }
  if (header->encoding != kRunLengthEncoding) {
    return {HeaderStatus::NotRunLength,
            "a PCX file without run-length encoding (encoding " + std::to_string(header->encoding) + ")"};
  }
  const std::string what = describe(*header);
  // The reader ignores where the window lies: a 640x480 window at (10,10) draws like one at (0,0).
  const long width = long{header->x_max} - header->x_min + 1;
  const long height = long{header->y_max} - header->y_min + 1;
  const bool right_picture =
      header->bits_per_pixel == 1 && header->planes == kPlaneCount && width == 640 && height == kRows;
  if (!right_picture) {
    return {HeaderStatus::WrongPicture, what + ", not 640x480 with 4 planes of 1 bit per pixel"};
  }
  if (header->bytes_per_line != kLineBytes) {
    return {HeaderStatus::WrongLineBytes,
            what + " but " + std::to_string(header->bytes_per_line) + " bytes per plane line, not 80"};
  }
  return {HeaderStatus::Ok, what};
}

Palette read_palette(std::span<const uint8_t> file) {
  Palette palette{};
  for (std::size_t i = 0; i < kPaletteBytes; ++i) {
    const std::size_t offset = kPaletteOffset + i;
    palette[i] = dac_value(offset < file.size() ? file[offset] : 0);
  }
  return palette;
}

std::span<uint8_t, kVideoPlaneBytes> Picture::plane(int p) {
  assert(p >= 0 && p < kPlaneCount && video.size() == kPlaneCount * kVideoPlaneBytes);
  return std::span<uint8_t, kVideoPlaneBytes>(video.data() + p * kVideoPlaneBytes, kVideoPlaneBytes);
}

std::span<const uint8_t, kVideoPlaneBytes> Picture::plane(int p) const {
  assert(p >= 0 && p < kPlaneCount && video.size() == kPlaneCount * kVideoPlaneBytes);
  return std::span<const uint8_t, kVideoPlaneBytes>(video.data() + p * kVideoPlaneBytes, kVideoPlaneBytes);
}

void decode_into(std::span<const uint8_t> file, Picture& out) {
  decode_with(file, out, true);
}

Picture decode(std::span<const uint8_t> file) {
  Picture picture;
  decode_into(file, picture);
  return picture;
}

void plane_words(std::span<const uint8_t, kVideoPlaneBytes> plane, std::span<uint16_t, kPictureWords> words) {
  for (std::size_t j = 0; j < kPictureWords; ++j) {
    words[j] = static_cast<uint16_t>(plane[2 * j] | (plane[2 * j + 1] << 8));
  }
}

namespace reference {
Picture decode(std::span<const uint8_t> file) {
  Picture picture;
  decode_with(file, picture, false);
  return picture;
}
}  // namespace reference

std::array<uint16_t, kPictureWords> plane_words(std::span<const uint8_t, kVideoPlaneBytes> plane) {
  std::array<uint16_t, kPictureWords> words{};
  plane_words(plane, std::span<uint16_t, kPictureWords>(words));
  return words;
}

}  // namespace qim::pcx
