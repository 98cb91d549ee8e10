// PCX of every common kind, any size.
//
// Header (offsets in bytes, words little-endian):
//
//   0    manufacturer     10
//   1    version          0, 2, 3, 4 or 5
//   2    encoding         1 = run-length (the only one defined)
//   3    bits per pixel   of one plane: 1, 2, 4 or 8
//   4    window           xmin, ymin, xmax, ymax, corners included: width xmax - xmin + 1
//   16   colour map       16 x (red, green, blue), 8 bits each
//   65   planes           1 to 4
//   66   bytes per line   of one plane line, at least enough for the width (lines may be padded)
//   128  picture data     rows top-down; each row is its plane lines in plane order
//
// The kinds, by bits per pixel x planes:
//
//   1 x 1, 1 x 2, 1 x 3, 1 x 4   bit planes (monochrome, EGA): pixel = bit of plane p at place p, the
//                                header's colours
//   2 x 1, 4 x 1                 packed pixels (CGA), leftmost in the high bits, the header's colours
//   8 x 1                        256 colours: 0x0C and 768 bytes of colours end the file
//   8 x 3, 8 x 4                 24-bit: red, green, blue lines; a fourth line is an intensity that
//                                scales all three (v x i / 256)
//
// Picture data: a byte 0xC0..0xFF is a run of (byte & 0x3F) copies of the byte after it, 0xC0 a run of
// none; any other byte stands for itself. Runs go on across line ends.
//
// These rules are those of netpbm's pcxtoppm, the tests' oracle. Where it refuses a file a user would
// rather see, this reader reads it: a 256-colour file whose 0x0C palette is not right after the picture
// data is found at the end of the file, and one with no palette at all is read as grey (the grey-scale
// files that leave it out mean index = grey level).
#include <algorithm>
#include <array>
#include <cstring>

#include "lib/formats/readers/image_read.h"
#include "lib/formats/readers/reader_util.h"

namespace qim::readers {

namespace {

using detail::fail;
using detail::le16;

constexpr std::size_t kHeaderBytes = 128;
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kRunLength = 1;
constexpr uint8_t kRunFlags = 0xC0;     // 11xxxxxx: a run
constexpr uint8_t kPaletteMark = 0x0C;  // before the 256-colour palette
constexpr std::size_t kTrailingPaletteBytes = 1 + 256 * 3;

// What a header whose colour map is all black gets instead: pcxtoppm's standard colours (index 1 is
// white, so that a monochrome file without colours is black on white).
constexpr std::array<uint8_t, 48> kStandardPalette = {
    0,  0,   0,   255, 255, 255, 0,   170, 0,  0,   170, 170, 170, 0,   0,   170,
    0,  170, 170, 170, 0,   170, 170, 170, 85, 85,  85,  85,  85,  255, 85,  255,
    85, 85,  255, 255, 255, 85,  85,  255, 85, 255, 255, 255, 85,  255, 255, 255};

enum class Kind { BitPlanes, Packed, Indexed8, TrueColour };

// The run-length stream, with a run's rest carried into the next line.
class RunReader {
 public:
  RunReader(std::span<const uint8_t> file, std::size_t at) : file_(file), at_(at) {}

  // False when the file ends first.
  bool fill(uint8_t* out, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
      if (run_left_ > 0) {
        const std::size_t take = std::min<std::size_t>(run_left_, count - i);
        std::memset(out + i, run_value_, take);
        i += take;
        run_left_ -= static_cast<unsigned>(take);
        continue;
      }
      if (at_ >= file_.size()) return false;
      const uint8_t b = file_[at_++];
      if ((b & kRunFlags) != kRunFlags) {
        out[i++] = b;
        continue;
      }
      if (at_ >= file_.size()) return false;
      run_left_ = b & 0x3F;
      run_value_ = file_[at_++];
    }
    return true;
  }

  std::size_t position() const { return at_; }

 private:
  std::span<const uint8_t> file_;
  std::size_t at_ = 0;
  unsigned run_left_ = 0;
  uint8_t run_value_ = 0;
};

}  // namespace

ReadResult read_pcx(std::span<const uint8_t> file, const Limits& limits) {
  if (file.size() < kHeaderBytes)
    return fail(Error::Truncated, "shorter than a PCX header (" + std::to_string(kHeaderBytes) + " bytes)");
  if (file[0] != kManufacturer) return fail(Error::Corrupt, "not a PCX file");
  if (file[2] != kRunLength)
    return fail(Error::Unsupported, "encoding " + std::to_string(file[2]) + ", not run-length");
  const int bits = file[3];
  const int planes = file[65];
  const std::size_t line_bytes = le16(file, 66);
  const int x_min = le16(file, 4), y_min = le16(file, 6), x_max = le16(file, 8), y_max = le16(file, 10);
  const std::string kind_text = std::to_string(planes) + (planes == 1 ? " plane of " : " planes of ") +
                                std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " per pixel";
  Kind kind;
  if (bits == 1 && planes >= 1 && planes <= 4)
    kind = Kind::BitPlanes;
  else if ((bits == 2 || bits == 4) && planes == 1)
    kind = Kind::Packed;
  else if (bits == 8 && planes == 1)
    kind = Kind::Indexed8;
  else if (bits == 8 && (planes == 3 || planes == 4))
    kind = Kind::TrueColour;
  else
    return fail(Error::Unsupported, kind_text);
  if (x_max < x_min || y_max < y_min)
    return fail(Error::Corrupt, "the picture window " + std::to_string(x_min) + "," + std::to_string(y_min) +
                                    " to " + std::to_string(x_max) + "," + std::to_string(y_max) +
                                    " is empty");
  const int width = x_max - x_min + 1;
  const int height = y_max - y_min + 1;
  if (line_bytes * 8 < std::size_t(width) * bits)
    return fail(Error::Corrupt, "lines of " + std::to_string(line_bytes) + " bytes cannot hold " +
                                    std::to_string(width) + " pixels of " + kind_text);
  if (ReadResult r = detail::check_size(width, height, 3, limits.max_decoded_bytes); !r.ok()) return r;

  std::array<uint8_t, 48> colours{};
  std::copy_n(file.begin() + 16, colours.size(), colours.begin());
  if (std::all_of(colours.begin(), colours.end(), [](uint8_t v) { return v == 0; }))
    colours = kStandardPalette;

  ReadResult result;
  Image& image = result.image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t(width) * height * 3);
  std::vector<uint8_t> row(line_bytes * planes);
  RunReader runs(file, kHeaderBytes);
  // 256-colour pictures are kept as indices at the front of the pixels until the palette is known.
  uint8_t* indices = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    if (!runs.fill(row.data(), row.size()))
      return fail(Error::Truncated,
                  "the picture data ends in row " + std::to_string(y) + " of " + std::to_string(height));
    uint8_t* out = image.pixels.data() + std::size_t(y) * width * 3;
    switch (kind) {
      case Kind::BitPlanes:
        for (int x = 0; x < width; ++x) {
          unsigned index = 0;
          for (int p = 0; p < planes; ++p) index |= ((row[p * line_bytes + x / 8] >> (7 - x % 8)) & 1u) << p;
          std::memcpy(out + x * 3, &colours[index * 3], 3);
        }
        break;
      case Kind::Packed: {
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < width; ++x) {
          const int bit = x * bits;
          const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
          std::memcpy(out + x * 3, &colours[index * 3], 3);
        }
        break;
      }
      case Kind::Indexed8:
        std::memcpy(indices + std::size_t(y) * width, row.data(), width);
        break;
      case Kind::TrueColour:
        for (int x = 0; x < width; ++x) {
          for (int c = 0; c < 3; ++c) out[x * 3 + c] = row[c * line_bytes + x];
          // As pcxtoppm scales: v x intensity / 256, so that even 255 x 255 gives 254.
          if (planes == 4) {
            const unsigned intensity = row[3 * line_bytes + x];
            for (int c = 0; c < 3; ++c)
              out[x * 3 + c] = static_cast<uint8_t>(out[x * 3 + c] * intensity / 256);
          }
        }
        break;
    }
  }
  if (kind == Kind::Indexed8) {
    std::array<uint8_t, 768> palette;
    const std::size_t after_data = runs.position();
    const std::size_t at_end = file.size() - kTrailingPaletteBytes;
    if (file.size() >= kHeaderBytes + kTrailingPaletteBytes && at_end >= after_data &&
        file[at_end] == kPaletteMark) {
      std::copy_n(file.begin() + at_end + 1, 768, palette.begin());
    } else if (after_data + kTrailingPaletteBytes <= file.size() && file[after_data] == kPaletteMark) {
      std::copy_n(file.begin() + after_data + 1, 768, palette.begin());
    } else {
      for (int i = 0; i < 256; ++i)
        palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = static_cast<uint8_t>(i);
    }
    // From the last pixel back: pixel i's colour goes to 3i..3i+2, never over an index not yet read.
    for (std::size_t i = std::size_t(width) * height; i-- > 0;) {
      const uint8_t index = indices[i];
      std::memcpy(&image.pixels[i * 3], &palette[index * 3], 3);
    }
  }
  return result;
}

}  // namespace qim::readers
