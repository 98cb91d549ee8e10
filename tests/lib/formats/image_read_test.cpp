// The picture readers (lib/formats/readers) held to outside oracles: netpbm makes PCX files of every kind
// and its pcxtoppm says what each pixel is; Pillow writes GIF, BMP, TIFF, WebP and JPEG files of the
// kinds people have and reads them back. Hand-made files cover what no writer here makes (RLE bitmaps,
// OS/2 headers, headers that promise huge pictures) and the damaged files every reader must refuse.
#include "lib/formats/readers/image_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pcx_test_files.h"
#include "tests/support/temp_dir.h"

namespace qim::readers {
namespace {

using Bytes = std::vector<uint8_t>;
using pcx_files::have_netpbm;
using pcx_files::quoted;
using test_support::TempDir;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = v & 0xff, b[at + 1] = (v >> 8) & 0xff;
}
void put32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
}

// (Resizing, then copying, keeps GCC 12 from a false array-bounds warning on insert at the end.)
void append(Bytes& b, const Bytes& more) {
  const std::size_t at = b.size();
  b.resize(at + more.size());
  std::copy(more.begin(), more.end(), b.begin() + at);
}

// A picture as RGBA rows: what an oracle says the file holds.
struct Expected {
  int width = 0;
  int height = 0;
  Bytes rgba;

  bool has_alpha() const {
    for (std::size_t i = 3; i < rgba.size(); i += 4)
      if (rgba[i] != 255) return true;
    return false;
  }
};

// The binary PPM that pcxtoppm writes (maxval 255, no comments).
std::optional<Expected> read_ppm(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path);
  int width = 0, height = 0, maxval = 0, consumed = 0;
  const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 || maxval != 255)
    return std::nullopt;
  const std::size_t start = consumed + 1;
  if (bytes.size() < start + std::size_t(3) * width * height) return std::nullopt;
  Expected e{width, height, Bytes(std::size_t(4) * width * height)};
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    std::memcpy(&e.rgba[i * 4], &bytes[start + i * 3], 3);
    e.rgba[i * 4 + 3] = 255;
  }
  return e;
}

// What image_read_make.py dumps: width and height (4 bytes each, little-endian), then RGBA rows.
std::optional<Expected> read_dump(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path);
  if (bytes.size() < 8) return std::nullopt;
  Expected e;
  std::memcpy(&e.width, &bytes[0], 4);
  std::memcpy(&e.height, &bytes[4], 4);
  if (bytes.size() != 8 + std::size_t(4) * e.width * e.height) return std::nullopt;
  e.rgba.assign(bytes.begin() + 8, bytes.end());
  return e;
}

// Every pixel of `image` against the oracle's, each channel within `tolerance`. Colours under alpha 0
// are not compared (writers and readers may keep anything there), and under partial alpha they may be
// off by what un-premultiplying loses besides. With `mean_only`, the mean difference of all channels
// is held to `tolerance` instead (a lossy file against the picture it was made from).
::testing::AssertionResult same_picture(const ReadResult& result, const Expected& expected, int tolerance,
                                        bool mean_only = false) {
  if (!result.ok()) return ::testing::AssertionFailure() << "not read: " << result.what();
  const Image& image = result.image;
  if (image.width != expected.width || image.height != expected.height)
    return ::testing::AssertionFailure()
           << image.width << "x" << image.height << " against " << expected.width << "x" << expected.height;
  if (image.has_alpha != expected.has_alpha())
    return ::testing::AssertionFailure()
           << "has_alpha is " << image.has_alpha << " against " << expected.has_alpha();
  if (image.pixels.size() != std::size_t(image.width) * image.height * image.channels())
    return ::testing::AssertionFailure() << "the pixels hold " << image.pixels.size() << " bytes";
  const int channels = image.channels();
  uint64_t total = 0;
  for (std::size_t i = 0; i < std::size_t(image.width) * image.height; ++i) {
    const uint8_t* ours = &image.pixels[i * channels];
    const uint8_t* theirs = &expected.rgba[i * 4];
    const int alpha = channels == 4 ? ours[3] : 255;
    for (int c = 0; c < 4; ++c) {
      if (c < 3 && theirs[3] == 0) continue;
      const int slack = c < 3 && theirs[3] < 255 ? 255 / theirs[3] + 1 : 0;
      const int v = c < 3 ? ours[c] : alpha;
      const int d = std::abs(v - theirs[c]);
      total += d;
      if (!mean_only && d > tolerance + slack)
        return ::testing::AssertionFailure()
               << "pixel " << i % image.width << "," << i / image.width << " channel " << c << ": " << v
               << " against " << int(theirs[c]);
    }
  }
  if (mean_only && total > uint64_t(tolerance) * image.width * image.height * 4)
    return ::testing::AssertionFailure()
           << "mean difference " << double(total) / (image.width * image.height * 4.0) << " over "
           << tolerance;
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------------------
// Sniffing by contents.

TEST(ImageSniff, NamesTheFormatByItsFirstBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    Format format;
  };
  const std::string pcx_header = std::string("\x0a\x05\x01\x08", 4) + std::string(124, '\0');
  const std::string bmp_info = std::string("BM", 2) + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
  const Case cases[] = {
      {"PNG", "\x89PNG\r\n\x1a\n....", Format::Png},
      {"PPM", "P6\n1 1\n255\n...", Format::Pnm},
      {"PBM", "P1 1 1 0", Format::Pnm},
      {"PCX, 256 colours", pcx_header, Format::Pcx},
      {"PCX, version 3 EGA", std::string("\x0a\x03\x01\x01", 4), Format::Pcx},
      {"JPEG", "\xff\xd8\xff\xe0", Format::Jpeg},
      {"GIF87a", "GIF87a", Format::Gif},
      {"GIF89a", "GIF89a....", Format::Gif},
      {"BMP, info header", bmp_info, Format::Bmp},
      {"TIFF, little-endian", std::string("II\x2a\0", 4), Format::Tiff},
      {"TIFF, big-endian", std::string("MM\0\x2a", 4), Format::Tiff},
      {"BigTIFF", std::string("II\x2b\0", 4), Format::Tiff},
      {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8L", 16), Format::Webp},
      // Near misses.
      {"empty", "", Format::Unknown},
      {"RIFF of a WAV file", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), Format::Unknown},
      {"BM with a header size no BMP has",
       std::string("BM", 2) + std::string(12, '\0') + std::string("\x29\0\0\0", 4), Format::Unknown},
      {"PCX byte with encoding 0", std::string("\x0a\x05\x00\x08", 4), Format::Unknown},
      {"PCX byte with 3 bits per pixel", std::string("\x0a\x05\x01\x03", 4), Format::Unknown},
      {"P8 is no netpbm magic", "P8 1 1", Format::Unknown},
      {"GIF without its version", "GIF", Format::Unknown},
      {"text", "hello, world", Format::Unknown},
  };
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(sniff({data, c.bytes.size()}), c.format) << c.name;
  }
}

TEST(ImageSniff, ReadImageSendsEachFileToItsReaderAndSaysWhichItLeaves) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string junk = "hello";
  const ReadResult p = read_image({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  EXPECT_EQ(p.error, Error::NoReader);
  EXPECT_EQ(p.what(), "a format this reader leaves to another: PNG file");
  EXPECT_EQ(read_image({reinterpret_cast<const uint8_t*>(junk.data()), junk.size()}).error,
            Error::UnknownFormat);
  // A PCX header too short for its reader reaches the PCX reader, which says so.
  const std::string pcx("\x0a\x05\x01\x08", 4);
  const ReadResult r = read_image({reinterpret_cast<const uint8_t*>(pcx.data()), pcx.size()});
  EXPECT_EQ(r.error, Error::Truncated);
  EXPECT_NE(r.detail.find("PCX"), std::string::npos) << r.detail;
}

// ---------------------------------------------------------------------------------------------------------
// PCX against netpbm: ppmtopcx makes each kind from a picture of so many colours, pcxtoppm reads it.

// A PCX file from its fields, the picture data as given.
Bytes pcx_file(int width, int height, int bits, int planes, int line_bytes, const Bytes& colour_map,
               const Bytes& data) {
  Bytes f(128, 0);
  f[0] = 10, f[1] = 5, f[2] = 1, f[3] = static_cast<uint8_t>(bits);
  put16(f, 8, width - 1);
  put16(f, 10, height - 1);
  std::copy(colour_map.begin(), colour_map.end(), f.begin() + 16);
  f[65] = static_cast<uint8_t>(planes);
  put16(f, 66, line_bytes);
  put16(f, 68, 1);
  append(f, data);
  return f;
}

// Each byte as a run of one: every byte value can be given, 0xC0 and up included.
Bytes runs_of_one(const Bytes& raw) {
  Bytes out;
  for (uint8_t b : raw) out.insert(out.end(), {0xC1, b});
  return out;
}

class PcxOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_netpbm())
      GTEST_SKIP() << "netpbm's ppmtopcx and pcxtoppm are not installed (Debian package netpbm)";
  }

  // What pcxtoppm makes of the file.
  std::optional<Expected> netpbm_reading(const Bytes& pcx) {
    const auto pcx_path = dir_.path() / "in.pcx";
    const auto ppm_path = dir_.path() / "out.ppm";
    write_file(pcx_path, pcx);
    const std::string command = "pcxtoppm " + quoted(pcx_path) + " > " + quoted(ppm_path) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return read_ppm(ppm_path);
  }

  TempDir dir_{"qim-readers-pcx"};
};

TEST_F(PcxOracle, EveryKindNetpbmWritesReadsAsPcxtoppmReadsIt) {
  struct Case {
    const char* name;
    int width, height, colours;
    const char* options;  // ppmtopcx's
    int bits, planes;     // what the header must then say, so that the case is the kind it names
  };
  const Case cases[] = {
      {"monochrome", 37, 11, 2, "", 1, 1},
      {"four colours in two bit planes", 33, 9, 4, "", 1, 2},
      {"eight colours in three bit planes", 20, 7, 8, "", 1, 3},
      {"sixteen colours in four bit planes (EGA)", 45, 13, 16, "", 1, 4},
      {"four colours packed two to a byte (CGA)", 31, 9, 4, "-packed", 2, 1},
      {"sixteen colours packed", 29, 9, 16, "-packed", 4, 1},
      {"256 colours", 41, 17, 200, "", 8, 1},
      {"five colours as 8 bits", 9, 5, 5, "-8bit", 8, 1},
      {"24-bit", 50, 20, 4000, "", 8, 3},
      {"three colours as 24-bit", 13, 3, 3, "-24bit", 8, 3},
      {"wider than any screen", 1001, 2, 16, "", 1, 4},
      {"one pixel", 1, 1, 2, "", 1, 1},
      {"a window not at 0,0", 20, 10, 16, "-xpos=100 -ypos=50", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A picture of exactly `colours` distinct colours.
    std::string ppm = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int i = (x * 3 + y * 7 + (x * y) % 5 + x / 11 * 13) % c.colours;
        ppm += static_cast<char>(i % 256);
        ppm += static_cast<char>((i / 256) * 16 + (i * 5) % 16);
        ppm += static_cast<char>((i * 29) % 256);
      }
    }
    const auto ppm_path = dir_.path() / "picture.ppm";
    const auto pcx_path = dir_.path() / "picture.pcx";
    write_file(ppm_path, Bytes(ppm.begin(), ppm.end()));
    const std::string command = std::string("ppmtopcx ") + c.options + " " + quoted(ppm_path) + " > " +
                                quoted(pcx_path) + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes pcx = read_file(pcx_path);
    ASSERT_GE(pcx.size(), 128u);
    ASSERT_EQ(pcx[3], c.bits);
    ASSERT_EQ(pcx[65], c.planes);
    EXPECT_EQ(sniff(pcx), Format::Pcx);
    const std::optional<Expected> theirs = netpbm_reading(pcx);
    ASSERT_TRUE(theirs) << "pcxtoppm cannot read it";
    EXPECT_TRUE(same_picture(read_pcx(pcx), *theirs, 0));
  }
}

TEST_F(PcxOracle, HandMadeKindsReadAsPcxtoppmReadsThem) {
  Bytes colours(48);
  for (int i = 0; i < 48; ++i) colours[i] = static_cast<uint8_t>(i * 5 + 3);
  Bytes colours_two(48, 0);
  colours_two[3] = 250, colours_two[4] = 10, colours_two[5] = 100;
  Bytes ramp(24);  // 24 bytes 0..230
  for (int i = 0; i < 24; ++i) ramp[i] = static_cast<uint8_t>(i * 10);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      // A colour map of zeros stands for the standard colours.
      {"sixteen colours, black colour map",
       pcx_file(16, 1, 1, 4, 2, Bytes(48, 0), runs_of_one({0x55, 0x55, 0x33, 0x33, 0x0f, 0x0f, 0x00, 0xff}))},
      {"monochrome, black colour map",
       pcx_file(16, 2, 1, 1, 2, Bytes(48, 0), runs_of_one({0x5a, 0xc3, 0xff, 0x01}))},
      {"monochrome, own two colours", pcx_file(16, 1, 1, 1, 2, colours_two, runs_of_one({0x5a, 0xc3}))},
      // Red, green, blue and an intensity line a row: each colour scaled by the intensity.
      {"8 bits in four planes", pcx_file(6, 1, 8, 4, 6, colours, runs_of_one(ramp))},
      // A run of 3 across the end of row 0 goes on in row 1; 0xC0 is a run of none, its byte skipped.
      {"runs across lines and runs of none",
       pcx_file(16, 2, 1, 1, 2, colours, {0xC3, 0x0F, 0xC0, 0xAA, 0x01})},
      // Lines padded past the width: the padding is not picture.
      {"padded lines",
       pcx_file(3, 2, 4, 1, 4, colours, runs_of_one({0x12, 0x3f, 0xff, 0xff, 0x45, 0x6f, 0xee, 0xee}))},
      {"CGA, 2 bits", pcx_file(5, 1, 2, 1, 2, colours, runs_of_one({0x1b, 0xc0}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Expected> theirs = netpbm_reading(c.file);
    ASSERT_TRUE(theirs) << "pcxtoppm cannot read it";
    EXPECT_TRUE(same_picture(read_pcx(c.file), *theirs, 0));
  }
}

// Where pcxtoppm refuses a 256-colour file, the reader still reads what a user would see in it.
TEST(PcxRead, FindsA256ColourPaletteAtTheEndAndReadsGreyWithoutOne) {
  const Bytes data = runs_of_one({1, 2, 200, 0});  // 3 pixels a row, a line of 4 bytes
  Bytes palette = {0x0C};
  for (int i = 0; i < 768; ++i) palette.push_back(static_cast<uint8_t>(255 - i % 256));
  Bytes gap = pcx_file(3, 1, 8, 1, 4, Bytes(48, 0), data);
  gap.insert(gap.end(), {0, 0, 0});  // bytes between the picture data and the palette
  gap.insert(gap.end(), palette.begin(), palette.end());
  const ReadResult with_gap = read_pcx(gap);
  ASSERT_TRUE(with_gap.ok()) << with_gap.what();
  // Entry i of the palette is (255 - 3i, 254 - 3i, 253 - 3i) modulo 256.
  EXPECT_EQ(with_gap.image.pixels, (Bytes{252, 251, 250, 249, 248, 247, 167, 166, 165}));
  const ReadResult grey = read_pcx(pcx_file(3, 1, 8, 1, 4, Bytes(48, 0), data));
  ASSERT_TRUE(grey.ok()) << grey.what();
  EXPECT_EQ(grey.image.pixels, (Bytes{1, 1, 1, 2, 2, 2, 200, 200, 200}));
}

// ---------------------------------------------------------------------------------------------------------
// The other formats, written by Pillow (and so by libjpeg, libtiff, libwebp, or Pillow's own GIF and BMP
// writers) and read back by Pillow as the second opinion.

struct Made {
  Bytes file;
  Expected original;  // the picture the file was made from
  Expected pillow;    // what Pillow reads in the file
};

class PillowFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
      GTEST_SKIP() << "Pillow is not installed (Debian package python3-pil)";
  }

  std::optional<Made> make(const char* format, int width, int height, const std::string& recipe) {
    const auto out = dir_.path() / (std::string("picture.") + format);
    const std::string command = std::string("/usr/bin/python3 ") + QIM_SOURCE_DIR +
                                "/tests/lib/formats/image_read_make.py " + quoted(out) + " " + format + " " +
                                std::to_string(width) + " " + std::to_string(height) + " '" + recipe + "'";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << command;
      return std::nullopt;
    }
    std::optional<Expected> original = read_dump(out.string() + ".orig");
    std::optional<Expected> pillow = read_dump(out.string() + ".pil");
    if (!original || !pillow) return std::nullopt;
    return Made{read_file(out), *original, *pillow};
  }

  TempDir dir_{"qim-readers-pillow"};
};

TEST_F(PillowFiles, LosslessFilesGiveBackThePictureTheyWereMadeFrom) {
  struct Case {
    const char* format;  // Pillow's name
    Format sniffed;
    int width, height;
    const char* recipe;  // image_read_make.py's
    // Pillow reads a 32-bit BMP's fourth bytes as nothing; the reader takes them for alpha when they
    // hold any (see bmp_read.cpp), as the picture they were written from has.
    bool pillow_oracle = true;
  };
  const Case cases[] = {
      {"GIF", Format::Gif, 37, 23, R"({"mode": "P", "colours": 16})"},  // interlaced: Pillow's default
      {"GIF", Format::Gif, 37, 23, R"({"mode": "P", "colours": 16, "save": {"interlace": false}})"},
      {"GIF", Format::Gif, 40, 30, R"({"mode": "P", "colours": 256, "save": {"optimize": false}})"},
      {"GIF", Format::Gif, 19, 7, R"({"mode": "P", "colours": 9, "transparent": 3})"},
      {"GIF", Format::Gif, 9, 5, R"({"mode": "1"})"},
      {"GIF", Format::Gif, 20, 20, R"({"mode": "P", "colours": 16, "frames": 2})"},
      {"BMP", Format::Bmp, 37, 23, R"({"mode": "1"})"},
      {"BMP", Format::Bmp, 37, 23, R"({"mode": "L"})"},
      {"BMP", Format::Bmp, 37, 23, R"({"mode": "P", "colours": 16})"},
      {"BMP", Format::Bmp, 37, 23, R"({"mode": "RGB"})"},
      {"BMP", Format::Bmp, 37, 23, R"({"mode": "RGBA"})", false},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "RGB"})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "RGB", "save": {"compression": "tiff_lzw"}})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "RGB", "save": {"compression": "tiff_adobe_deflate"}})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "RGB", "save": {"compression": "packbits"}})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "L", "save": {"compression": "tiff_lzw"}})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "1", "save": {"compression": "group4"}})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "P", "colours": 16})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "RGBA", "save": {"compression": "tiff_lzw"}})"},
      {"TIFF", Format::Tiff, 37, 23, R"({"mode": "CMYK"})"},
      {"WEBP", Format::Webp, 37, 23, R"({"mode": "RGB", "save": {"lossless": true}})"},
      {"WEBP", Format::Webp, 37, 23, R"({"mode": "RGBA", "save": {"lossless": true}})"},
      {"WEBP", Format::Webp, 37, 23, R"({"mode": "RGBA", "frames": 2, "save": {"lossless": true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.recipe);
    const std::optional<Made> made = make(c.format, c.width, c.height, c.recipe);
    ASSERT_TRUE(made);
    EXPECT_EQ(sniff(made->file), c.sniffed);
    const ReadResult ours = read_image(made->file);
    EXPECT_TRUE(same_picture(ours, made->original, 0));
    if (c.pillow_oracle) {
      EXPECT_TRUE(same_picture(ours, made->pillow, 0)) << "against Pillow's reading";
    }
  }
}

TEST_F(PillowFiles, LossyFilesReadAsPillowReadsThemAndCloseToTheirPicture) {
  struct Case {
    const char* format;
    int width, height;
    const char* recipe;
    int tolerance;  // a channel's difference from Pillow's reading
    int mean;       // the mean difference from the picture it was made from
  };
  const Case cases[] = {
      {"JPEG", 37, 23, R"({"mode": "RGB", "save": {"quality": 95}})", 1, 3},
      {"JPEG", 37, 23, R"({"mode": "RGB", "save": {"quality": 95, "subsampling": 0}})", 1, 2},
      {"JPEG", 64, 48, R"({"mode": "RGB", "save": {"quality": 90, "progressive": true}})", 1, 3},
      {"JPEG", 37, 23, R"({"mode": "L", "save": {"quality": 95}})", 1, 2},
      {"JPEG", 17, 3, R"({"mode": "CMYK", "save": {"quality": 95}})", 2, 4},
      {"JPEG", 1, 1, R"({"mode": "RGB"})", 1, 4},
      {"TIFF", 37, 23, R"({"mode": "RGB", "save": {"compression": "jpeg", "quality": 95}})", 2, 3},
      {"WEBP", 37, 23, R"({"mode": "RGB", "save": {"quality": 95}})", 1, 6},
      {"WEBP", 37, 23, R"({"mode": "RGBA", "save": {"quality": 95}})", 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.recipe);
    const std::optional<Made> made = make(c.format, c.width, c.height, c.recipe);
    ASSERT_TRUE(made);
    const ReadResult ours = read_image(made->file);
    EXPECT_TRUE(same_picture(ours, made->pillow, c.tolerance)) << "against Pillow's reading";
    EXPECT_TRUE(same_picture(ours, made->original, c.mean, true)) << "against the picture";
  }
}

// A file cut anywhere inside its picture is refused, never read as a part picture, and each cut of the
// file short of its end gives some error rather than a crash.
TEST_F(PillowFiles, TruncatedFilesFailCleanly) {
  struct Case {
    const char* format;
    const char* recipe;
  };
  const Case cases[] = {
      {"GIF", R"({"mode": "P", "colours": 16, "save": {"interlace": false}})"},
      {"BMP", R"({"mode": "RGB"})"},
      {"BMP", R"({"mode": "P", "colours": 16})"},
      {"TIFF", R"({"mode": "RGB"})"},
      {"TIFF", R"({"mode": "RGB", "save": {"compression": "tiff_lzw"}})"},
      {"WEBP", R"({"mode": "RGB", "save": {"lossless": true}})"},
      {"WEBP", R"({"mode": "RGB", "save": {"quality": 80}})"},
      {"JPEG", R"({"mode": "RGB"})"},
      {"JPEG", R"({"mode": "RGB", "save": {"progressive": true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.recipe);
    const std::optional<Made> made = make(c.format, 64, 40, c.recipe);
    ASSERT_TRUE(made);
    const Bytes& file = made->file;
    // Half the file: the picture data is cut, and the reader says so.
    const ReadResult half = read_image(std::span(file).first(file.size() / 2));
    EXPECT_EQ(half.error, Error::Truncated) << half.what();
    EXPECT_FALSE(half.detail.empty());
    for (std::size_t cut = 0; cut < file.size(); cut += std::max<std::size_t>(1, file.size() / 97)) {
      const ReadResult r = read_image(std::span(file).first(cut));
      // Some cuts leave a file that reads whole (GIF's trailer, TIFF's directory before its strips
      // cut past the last strip); none may crash or claim a size it does not have.
      if (r.ok()) {
        EXPECT_EQ(r.image.pixels.size(), std::size_t(r.image.width) * r.image.height * r.image.channels());
      } else {
        EXPECT_NE(r.error, Error::None);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// BMP kinds no writer here makes.

// A bitmap of an info header (40 bytes), `palette` (4 bytes an entry, blue green red 0) and `pixels`.
Bytes bmp_file(int width, int height, int bits, uint32_t compression, const Bytes& palette,
               const Bytes& pixels) {
  Bytes f(54, 0);
  f[0] = 'B', f[1] = 'M';
  put32(f, 2, static_cast<uint32_t>(54 + palette.size() + pixels.size()));
  put32(f, 10, static_cast<uint32_t>(54 + palette.size()));
  put32(f, 14, 40);
  put32(f, 18, static_cast<uint32_t>(width));
  put32(f, 22, static_cast<uint32_t>(height));
  put16(f, 26, 1);
  put16(f, 28, bits);
  put32(f, 30, compression);
  put32(f, 46, static_cast<uint32_t>(palette.size() / 4));
  append(f, palette);
  append(f, pixels);
  return f;
}

TEST(BmpRead, HandMadeKindsGiveTheirPixels) {
  // Entry i: red 10i + 1, green 10i + 2, blue 10i + 3.
  Bytes palette;
  for (int i = 0; i < 16; ++i)
    palette.insert(palette.end(), {uint8_t(10 * i + 3), uint8_t(10 * i + 2), uint8_t(10 * i + 1), 0});
  auto colour = [](int i) { return Bytes{uint8_t(10 * i + 1), uint8_t(10 * i + 2), uint8_t(10 * i + 3)}; };
  auto pixels_of = [&](std::initializer_list<int> indices) {
    Bytes out;
    for (int i : indices) {
      const Bytes c = colour(i);
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  };
  // OS/2 1.x: a 12-byte core header with 16-bit sides, 3-byte palette entries.
  Bytes core = {'B',  'M', 0, 0,  0,  0,  0, 0, 0, 0, 32, 0, 0, 0,  // pixels at 26 + 6 = 32
                12,   0,   0, 0,  2,  0,  1, 0, 1, 0, 1,  0,        // 2x1, 1 plane, 1 bit
                3,    2,   1, 13, 12, 11,                           // two palette entries, blue first
                0x40, 0,   0, 0};                                   // pixels 0, 1
  // 16 bits, 5-6-5 bit fields after the header.
  Bytes fields =
      bmp_file(2, 1, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, {0x00, 0xF8, 0x1F, 0x00});
  put32(fields, 46, 0);  // the masks are no palette
  struct Case {
    const char* name;
    Bytes file;
    int width, height;
    Bytes rgb;
  };
  const Case cases[] = {
      {"OS/2 core header", core, 2, 1, pixels_of({0, 1})},
      {"16-bit 5-6-5 bit fields", fields, 2, 1, {255, 0, 0, 0, 0, 255}},
      // Rows bottom-up: the file's first row is the picture's last.
      {"4 bits, bottom-up", bmp_file(3, 2, 4, 0, palette, {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}), 3, 2,
       pixels_of({4, 5, 6, 1, 2, 3})},
      {"4 bits, top-down", bmp_file(3, -2, 4, 0, palette, {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}), 3, 2,
       pixels_of({1, 2, 3, 4, 5, 6})},
      // RLE8, bottom row first: a run of 1 of index 2, a move right by 2, a run of 1 of index 3, the end
      // of the line; 3 literal pixels (padded to a word), a run of 1, the end. Pixels a move leaves out
      // are entry 0.
      {"RLE8", bmp_file(4, 2, 8, 1, palette, {1, 2, 0, 2, 2, 0, 1, 3, 0, 0, 0, 3, 5, 6, 7, 0, 1, 9, 0, 1}), 4,
       2, pixels_of({5, 6, 7, 9, 2, 0, 0, 3})},
      // RLE4: a run of 5 alternating 1 and 2, the end of the line, 3 literal pixels 3 4 5 (2 bytes), end.
      {"RLE4", bmp_file(5, 2, 4, 2, palette, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}), 5, 2,
       pixels_of({3, 4, 5, 0, 0, 1, 2, 1, 2, 1})},
      // A run longer than the row is cut at its end, not wrapped onto the next row.
      {"RLE8 run past the row's end", bmp_file(2, 2, 8, 1, palette, {5, 1, 0, 0, 2, 3, 0, 1}), 2, 2,
       pixels_of({3, 3, 1, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff(c.file), Format::Bmp);
    const ReadResult r = read_bmp(c.file);
    ASSERT_TRUE(r.ok()) << r.what();
    EXPECT_EQ(r.image.width, c.width);
    EXPECT_EQ(r.image.height, c.height);
    EXPECT_FALSE(r.image.has_alpha);
    EXPECT_EQ(r.image.pixels, c.rgb);
  }
}

TEST(BmpRead, ThirtyTwoBitsHaveAlphaOnlyWhenTheFourthBytesHoldSome) {
  // Blue, green, red, fourth byte: a writer that leaves it 0 means opaque.
  const ReadResult none = read_bmp(bmp_file(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
  ASSERT_TRUE(none.ok()) << none.what();
  EXPECT_FALSE(none.image.has_alpha);
  EXPECT_EQ(none.image.pixels, (Bytes{3, 2, 1, 6, 5, 4}));
  const ReadResult some = read_bmp(bmp_file(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 255}));
  ASSERT_TRUE(some.ok()) << some.what();
  EXPECT_TRUE(some.image.has_alpha);
  EXPECT_EQ(some.image.pixels, (Bytes{3, 2, 1, 0, 6, 5, 4, 255}));
}

// ---------------------------------------------------------------------------------------------------------
// Damaged and hostile files: each refused with the error that names its fault.

// A little-endian TIFF of one directory: the given width and height, 8-bit grey, one strip of
// `strip_bytes` at offset 8 whose byte count says `claimed_bytes`.
Bytes tiff_file(uint32_t width, uint32_t height, uint32_t strip_bytes, uint32_t claimed_bytes = 0) {
  Bytes f = {'I', 'I', 0x2a, 0, 0, 0, 0, 0};
  f.resize(8 + strip_bytes, 0x80);
  const std::size_t ifd = f.size();
  put32(f, 4, static_cast<uint32_t>(ifd));
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const Entry entries[] = {
      {256, 4, width},                                             // ImageWidth, LONG
      {257, 4, height},                                            // ImageLength, LONG
      {258, 3, 8},                                                 // BitsPerSample, SHORT
      {259, 3, 1},                                                 // Compression: none
      {262, 3, 1},                                                 // PhotometricInterpretation: black is 0
      {273, 4, 8},                                                 // StripOffsets
      {277, 3, 1},                                                 // SamplesPerPixel
      {278, 4, height},                                            // RowsPerStrip
      {279, 4, claimed_bytes != 0 ? claimed_bytes : strip_bytes},  // StripByteCounts
  };
  f.resize(ifd + 2 + std::size(entries) * 12 + 4, 0);
  put16(f, ifd, std::size(entries));
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    put16(f, at, entries[i].tag);
    put16(f, at + 2, entries[i].type);
    put32(f, at + 4, 1);
    put32(f, at + 8, entries[i].value);
  }
  return f;
}

TEST(ImageRead, HandMadeTiffReadsAndItsStripCutShortIsTruncated) {
  const ReadResult whole = read_tiff(tiff_file(4, 2, 8));
  ASSERT_TRUE(whole.ok()) << whole.what();
  EXPECT_EQ(whole.image.pixels, Bytes(24, 0x80));
  // 40 x 20 pixels, whose strip of 800 bytes holds only 8 before the directory and the end.
  const ReadResult r = read_tiff(tiff_file(40, 20, 8, 800));
  EXPECT_EQ(r.error, Error::Truncated) << r.what();
}

TEST(ImageRead, HeadersPromisingHugePicturesAreRefusedBeforeTheirPixels) {
  // 65535 x 65535 x 3 = 12 GiB. Were the pixels allocated before the check, the test would run out of
  // memory rather than read an error.
  const Bytes pcx = pcx_file(65535, 65535, 8, 3, 65535, Bytes(48, 0), {});
  Bytes bmp = bmp_file(100000, 100000, 24, 0, {}, {0, 0, 0, 0});
  Bytes gif = {
      'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0x00, 0,
      0,   ',', 0,   0,   0,   0,   0xff, 0xff, 0xff, 0xff, 0x80,  // image 65535x65535, local map of 2
      0,   0,   0,   255, 255, 255, 2,    2,    0x4c, 0x01, 0,    ';'};
  // WebP lossless: the signature byte 0x2f, then 14 bits of width - 1 and 14 of height - 1, both 16383,
  // and alpha: 16384 x 16384 x 4 = 1 GiB.
  Bytes webp = {'R', 'I', 'F', 'F',  26,   0,    0,    0,    'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 14,
                0,   0,   0,   0x2f, 0xff, 0xff, 0xff, 0x1f, 0,   0,   0,   0,   0,   0,   0,   0,   0};
  // JPEG: SOI, a baseline SOF0 of 65500x65500 with one component, a Huffman table and SOS.
  Bytes jpeg = {0xff, 0xd8, 0xff, 0xdb, 0, 67, 0};
  jpeg.insert(jpeg.end(), 64, 1);  // a quantisation table of ones
  jpeg.insert(jpeg.end(), {0xff, 0xc0, 0, 11, 8, 0xff, 0xdc, 0xff, 0xdc, 1, 1, 0x11, 0});
  jpeg.insert(jpeg.end(), {0xff, 0xc4, 0, 20, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  jpeg.insert(jpeg.end(), {0xff, 0xc4, 0, 20, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  jpeg.insert(jpeg.end(), {0xff, 0xda, 0, 8, 1, 1, 0x00, 0, 63, 0, 0, 0xff, 0xd9});
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"PCX", pcx},   {"BMP", bmp},   {"GIF", gif},
      {"WebP", webp}, {"JPEG", jpeg}, {"TIFF", tiff_file(1u << 20, 1u << 20, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = read_image(c.file);
    EXPECT_EQ(r.error, Error::TooLarge) << r.what();
  }
  // The limit is the caller's: a 1000x1000 RGB picture needs 3,000,000 bytes.
  const Bytes small_bmp = bmp_file(1000, 1000, 24, 0, {}, Bytes(3000 * 1000, 7));
  EXPECT_EQ(read_bmp(small_bmp, Limits{2'999'999}).error, Error::TooLarge);
  EXPECT_TRUE(read_bmp(small_bmp, Limits{3'000'000}).ok());
}

TEST(ImageRead, DamagedFilesAreRefusedWithTheirFault) {
  Bytes colours(48, 9);
  Bytes bmp_rle24 = bmp_file(2, 2, 24, 1, {}, {0, 1});
  Bytes bmp_header = bmp_file(2, 2, 24, 0, {}, Bytes(16, 0));
  put32(bmp_header, 14, 41);
  Bytes bmp_rle_unended = bmp_file(4, 4, 8, 1, Bytes(16, 0), {2, 1, 0, 0});
  Bytes bmp_jpeg = bmp_file(2, 2, 24, 4, {}, Bytes(16, 0));
  Bytes pcx_encoding = pcx_file(8, 1, 1, 1, 2, colours, {0, 0});
  pcx_encoding[2] = 0;
  Bytes pcx_window = pcx_file(8, 1, 1, 1, 2, colours, {0, 0});
  put16(pcx_window, 4, 100);  // xmin past xmax
  const Bytes gif_no_picture = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  const Bytes gif_no_colours = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0,    0,    0, ',', 0,
                                0,   0,   0,   1,   0,   1,   0, 0, 2, 2, 0x4c, 0x01, 0, ';'};
  Bytes tiff_ifd = tiff_file(4, 2, 8);
  put32(tiff_ifd, 4, 1u << 30);  // the directory's offset past the end
  const Bytes jpeg_junk = {0xff, 0xd8, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
  const Bytes webp_junk = {'R', 'I', 'F', 'F', 12,  0,   0, 0, 'W', 'E',
                           'B', 'P', 'V', 'P', '8', 'X', 0, 0, 0,   0};
  struct Case {
    const char* name;
    ReadResult (*reader)(std::span<const uint8_t>, const Limits&);
    Bytes file;
    Error error;
  };
  const Case cases[] = {
      {"PCX of 2 bits in 4 planes", read_pcx, pcx_file(8, 1, 2, 4, 2, colours, {}), Error::Unsupported},
      {"PCX lines too short for the width", read_pcx, pcx_file(17, 1, 1, 1, 2, colours, {}), Error::Corrupt},
      {"PCX, no run-length encoding", read_pcx, pcx_encoding, Error::Unsupported},
      {"PCX, empty window", read_pcx, pcx_window, Error::Corrupt},
      {"PCX cut in a run", read_pcx, pcx_file(8, 1, 1, 1, 2, colours, {0xC2}), Error::Truncated},
      {"PCX cut after the header", read_pcx, pcx_file(8, 4, 1, 1, 2, colours, {}), Error::Truncated},
      {"BMP RLE8 of 24 bits", read_bmp, bmp_rle24, Error::Corrupt},
      {"BMP header of 41 bytes", read_bmp, bmp_header, Error::Unsupported},
      {"BMP RLE8 ending in its first row", read_bmp, bmp_rle_unended, Error::Truncated},
      {"BMP holding a JPEG", read_bmp, bmp_jpeg, Error::Unsupported},
      {"BMP pixels short of the last row", read_bmp, bmp_file(4, 4, 24, 0, {}, Bytes(47, 0)),
       Error::Truncated},
      {"GIF without a picture", read_gif, gif_no_picture, Error::Corrupt},
      {"GIF without a colour table", read_gif, gif_no_colours, Error::Corrupt},
      {"TIFF directory past the end", read_tiff, tiff_ifd, Error::Truncated},
      {"TIFF of 0x0", read_tiff, tiff_file(0, 0, 8), Error::Corrupt},
      {"JPEG of junk after SOI", read_jpeg, jpeg_junk, Error::Corrupt},
      {"WebP of an empty extended header", read_webp, webp_junk, Error::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = c.reader(c.file, {});
    EXPECT_EQ(r.error, c.error) << r.what();
    EXPECT_FALSE(r.detail.empty());
  }
}

TEST(ImageRead, ToRgbComposesAlphaOntoTheBackground) {
  Image image{2, 1, true, {200, 100, 0, 255, 200, 100, 0, 0}};
  EXPECT_EQ(to_rgb(image, {10, 20, 30}), (Bytes{200, 100, 0, 10, 20, 30}));
  image.pixels[7] = 128;  // half way: (200 x 128 + 10 x 127 + 127) / 255 = 105
  EXPECT_EQ(to_rgb(image, {10, 20, 30})[3], 105);
  const Image opaque{1, 1, false, {1, 2, 3}};
  EXPECT_EQ(to_rgb(opaque, {9, 9, 9}), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace qim::readers
