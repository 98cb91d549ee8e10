// lib/formats' PNG codec: pictures back as they went, samples of every depth as they are, damaged files
// refused with their reason.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/png_file.h"
#include "tests/support/png_test_files.h"

namespace qim::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- PNG -------------------------------------------------------------------------------------------

// Odd sizes, so that rows of packed pixels end inside a byte.
TEST(FormatsPng, PalettePicturesComeBackAsTheyWentAtTheFewestBits) {
  struct Case {
    int width, height, entries;
    uint8_t bit_depth;  // in the IHDR
  } cases[] = {{7, 3, 2, 1}, {5, 5, 4, 2}, {641, 3, 16, 4}, {3, 9, 17, 8}, {9, 7, 256, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.entries));
    std::vector<Rgb> palette(c.entries);
    for (int i = 0; i < c.entries; ++i) {
      palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 37)};
    }
    Bytes indices(static_cast<std::size_t>(c.width) * c.height);
    for (std::size_t p = 0; p < indices.size(); ++p)
      indices[p] = static_cast<uint8_t>((p * 5 + p / 3) % c.entries);
    Bytes file;
    ASSERT_TRUE(encode_png_palette(c.width, c.height, palette, indices, PngEffort::Fast, file).ok());
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[24], c.bit_depth);
    EXPECT_EQ(file[25], 3) << "colour type: palette";
    PngReader reader;
    ASSERT_TRUE(reader.open(file).ok());
    EXPECT_TRUE(reader.has_palette());
    EXPECT_FALSE(reader.has_transparency());
    EXPECT_EQ(reader.palette_entries(), c.entries);
    std::vector<Rgb> palette_back;
    Bytes indices_back;
    ASSERT_TRUE(reader.read_palette(palette_back, indices_back).ok());
    EXPECT_EQ(palette_back, palette);
    EXPECT_EQ(indices_back, indices);
  }
}

TEST(FormatsPng, RgbPicturesComeBackAsTheyWent) {
  for (const PngEffort effort : {PngEffort::Small, PngEffort::Fast}) {
    const int width = 13, height = 11;
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 29 + i / 7);
    Bytes file;
    ASSERT_TRUE(encode_png_rgb(width, height, rgb, effort, file).ok());
    PngReader reader;
    ASSERT_TRUE(reader.open(file).ok());
    EXPECT_EQ(reader.width(), width);
    EXPECT_EQ(reader.height(), height);
    EXPECT_FALSE(reader.has_palette());
    Bytes back;
    ASSERT_TRUE(reader.read_rgb({0, 0, 0}, back).ok());
    EXPECT_EQ(back, rgb);
  }
}

// The samples of a PNG are the screen's values at every depth: a 16-bit sample reads as its 8-bit
// rounding (v / 257), and gAMA and sRGB change nothing. Transparency is mixed with the background by
// the same values, so a 16-bit file with alpha reads as its 8-bit twin too.
TEST(FormatsPng, SamplesOfEveryDepthAreTakenAsTheyAreWhateverTheirGamma) {
  const Rgb background = {1, 2, 3};
  struct Case {
    const char* what;
    int colour_type;
    std::vector<uint8_t> samples;  // 8-bit, the channels of each pixel in turn
    std::vector<Rgb> expected;     // read from the 8-bit file (background where alpha is 0)
    std::vector<int> exact;        // the pixels whose expected value the test knows (others: the twin's)
  } cases[] = {
      {"grey",
       PNG_COLOR_TYPE_GRAY,
       {0, 128, 255, 77},
       {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {77, 77, 77}},
       {0, 1, 2, 3}},
      {"RGB",
       PNG_COLOR_TYPE_RGB,
       {200, 100, 40, 128, 128, 128, 0, 0, 0, 255, 255, 255},
       {{200, 100, 40}, {128, 128, 128}, {0, 0, 0}, {255, 255, 255}},
       {0, 1, 2, 3}},
      {"grey and alpha",
       PNG_COLOR_TYPE_GRAY_ALPHA,
       {128, 255, 200, 0, 77, 128},
       {{128, 128, 128}, background, {}},
       {0, 1}},
      {"RGBA",
       PNG_COLOR_TYPE_RGB_ALPHA,
       {200, 100, 40, 255, 10, 20, 30, 0, 90, 180, 250, 128},
       {{200, 100, 40}, background, {}},
       {0, 1}},
  };
  for (const Case& c : cases) {
    const int channels = c.colour_type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : c.colour_type == PNG_COLOR_TYPE_RGB        ? 3
                         : c.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                      : 1;
    const int width = static_cast<int>(c.samples.size()) / channels;
    for (const double gamma : {0.0, 1.0, 0.45455}) {
      for (const bool trns : {false, true}) {
        if (trns && (c.colour_type & PNG_COLOR_MASK_ALPHA) != 0) continue;
        SCOPED_TRACE(std::string(c.what) + ", gAMA " + std::to_string(gamma) + (trns ? ", tRNS" : ""));
        std::vector<Bytes> read(2);
        test::png_files::Layout layout16;
        for (const int depth : {8, 16}) {
          test::png_files::Layout layout;
          layout.width = width;
          layout.colour_type = c.colour_type;
          layout.bit_depth = depth;
          layout.gamma = gamma;
          // 16 bits: each sample off its 8-bit value's 257 v by less than half a step.
          const auto sample16 = [](uint8_t v) {
            return static_cast<uint16_t>(v * 257 + (v < 128 ? 120 : -120));
          };
          for (uint8_t v : c.samples) {
            if (depth == 8) {
              layout.rows.push_back(v);
            } else {
              layout.rows.push_back(static_cast<uint8_t>(sample16(v) >> 8));
              layout.rows.push_back(static_cast<uint8_t>(sample16(v)));
            }
          }
          if (trns) {  // the second pixel's colour is transparent
            const uint8_t* second = &c.samples[static_cast<std::size_t>(channels)];
            const auto level = [&](uint8_t v) { return depth == 8 ? uint16_t{v} : sample16(v); };
            layout.transparent_colour = true;
            layout.trns.gray = level(second[0]);
            if (channels == 3) layout.trns = {0, level(second[0]), level(second[1]), level(second[2]), 0};
          }
          if (depth == 16) layout16 = layout;
          const Bytes file = test::png_files::write(layout);
          ASSERT_FALSE(file.empty());
          PngReader reader;
          ASSERT_TRUE(reader.open(file).ok());
          EXPECT_EQ(reader.has_transparency(), trns || (c.colour_type & PNG_COLOR_MASK_ALPHA) != 0);
          ASSERT_TRUE(reader.read_rgb(background, read[depth / 16]).ok());
        }
        EXPECT_EQ(read[1], read[0]) << "16 bits read otherwise than their 8-bit rounding";
        // Adam7 interlacing gives the same pixels (a 16-bit file, the one with the most passes' bytes).
        layout16.interlaced = true;
        PngReader interlaced;
        const Bytes interlaced_file = test::png_files::write(layout16);  // kept until the pixels are read
        ASSERT_TRUE(interlaced.open(interlaced_file).ok());
        Bytes rgb;
        ASSERT_TRUE(interlaced.read_rgb(background, rgb).ok());
        EXPECT_EQ(rgb, read[0]) << "interlaced";
        for (int x : c.exact) {
          const Rgb want = trns && x == 1 ? background : c.expected[x];
          EXPECT_EQ((Rgb{read[0][3 * x], read[0][3 * x + 1], read[0][3 * x + 2]}), want) << "pixel " << x;
        }
      }
    }
  }
}

// Palette files and grey below 8 bits: gAMA changes nothing either; a palette's tRNS mixes its entries.
TEST(FormatsPng, PaletteAndLowDepthSamplesAreTakenAsTheyAre) {
  for (const double gamma : {0.0, 1.0, 0.45455}) {
    SCOPED_TRACE("gAMA " + std::to_string(gamma));
    test::png_files::Layout grey;
    grey.width = 4;
    grey.colour_type = PNG_COLOR_TYPE_GRAY;
    grey.bit_depth = 2;
    grey.rows = {0x1B};  // 0, 1, 2, 3
    grey.gamma = gamma;
    PngReader reader;
    const Bytes grey_file = test::png_files::write(grey);  // kept until the pixels are read
    ASSERT_TRUE(reader.open(grey_file).ok());
    Bytes rgb;
    ASSERT_TRUE(reader.read_rgb({0, 0, 0}, rgb).ok());
    EXPECT_EQ(rgb, (Bytes{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));

    test::png_files::Layout indexed;
    indexed.width = 3;
    indexed.colour_type = PNG_COLOR_TYPE_PALETTE;
    indexed.rows = {0, 1, 2};
    indexed.palette = {{200, 100, 40}, {128, 128, 128}, {10, 250, 90}};
    indexed.gamma = gamma;
    const Bytes palette_file = test::png_files::write(indexed);  // kept until the pixels are read
    ASSERT_TRUE(reader.open(palette_file).ok());
    std::vector<Rgb> palette;
    Bytes indices;
    ASSERT_TRUE(reader.read_palette(palette, indices).ok());
    EXPECT_EQ(palette, (std::vector<Rgb>{{200, 100, 40}, {128, 128, 128}, {10, 250, 90}}));
    const Bytes palette_file_again = test::png_files::write(indexed);  // kept until the pixels are read
    ASSERT_TRUE(reader.open(palette_file_again).ok());
    ASSERT_TRUE(reader.read_rgb({0, 0, 0}, rgb).ok());
    EXPECT_EQ(rgb, (Bytes{200, 100, 40, 128, 128, 128, 10, 250, 90}));

    indexed.palette_alpha = {255, 0, 128};                           // opaque, transparent, half
    const Bytes translucent_file = test::png_files::write(indexed);  // kept until the pixels are read
    ASSERT_TRUE(reader.open(translucent_file).ok());
    EXPECT_TRUE(reader.has_transparency());
    ASSERT_TRUE(reader.read_rgb({0, 0, 0}, rgb).ok());
    EXPECT_EQ(rgb, (Bytes{200, 100, 40, 0, 0, 0, 5, 125, 45})) << "half of each value, mixed with black";
  }
}

// A front end's frame: with colour numbers a palette picture of those numbers, without them RGB of
// its pixels; the alpha byte is not written either way.
TEST(FormatsPng, FramesAreWrittenAsPaletteOrRgbPictures) {
  const int width = 5, height = 3;
  std::vector<uint32_t> rgba(width * height);
  std::vector<uint8_t> numbers(rgba.size());
  const std::vector<Rgb> palette = {{10, 20, 30}, {200, 100, 40}, {0, 255, 7}};
  for (std::size_t p = 0; p < rgba.size(); ++p) {
    numbers[p] = static_cast<uint8_t>(p % 3);
    const Rgb& c = palette[numbers[p]];
    const uint8_t bytes[4] = {c[0], c[1], c[2], 0x80};
    std::memcpy(&rgba[p], bytes, 4);
  }
  for (const bool with_numbers : {true, false}) {
    SCOPED_TRACE(with_numbers ? "palette" : "RGB");
    PngFrame frame{.width = width, .height = height, .rgba = rgba};
    if (with_numbers) {
      frame.numbers = numbers;
      frame.palette = palette;
    }
    const Result<Bytes> file = encode_png_frame(frame);
    ASSERT_TRUE(file.ok()) << file.status().message();
    PngReader reader;
    ASSERT_TRUE(reader.open(file.value()).ok());
    EXPECT_EQ(reader.has_palette(), with_numbers);
    EXPECT_FALSE(reader.has_transparency());
    Bytes rgb;
    ASSERT_TRUE(reader.read_rgb({0, 0, 0}, rgb).ok());
    for (std::size_t p = 0; p < rgba.size(); ++p)
      EXPECT_EQ((Rgb{rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]}), palette[numbers[p]]) << "pixel " << p;
  }
  const PngFrame short_frame{.width = width, .height = height + 1, .rgba = rgba};
  EXPECT_EQ(encode_png_frame(short_frame).status().error(), Error::BadPicture);
}

// The file with its chunk `type` given new data, and the CRC made to match.
Bytes with_chunk(const Bytes& file, const char* type, const Bytes& data) {
  Bytes out(file.begin(), file.begin() + 8);
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    Bytes chunk(file.begin() + at + 4, file.begin() + at + 8);
    if (std::memcmp(chunk.data(), type, 4) == 0) {
      chunk.insert(chunk.end(), data.begin(), data.end());
    } else {
      chunk.insert(chunk.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    }
    const auto put32 = [&out](uint32_t v) {
      out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    put32(static_cast<uint32_t>(chunk.size() - 4));
    out.insert(out.end(), chunk.begin(), chunk.end());
    put32(static_cast<uint32_t>(::crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
    at += 12 + length;
  }
  return out;
}

TEST(FormatsPng, BadFilesAreRefusedWithTheReason) {
  std::vector<Rgb> palette(16, Rgb{1, 2, 3});
  Bytes indices(8 * 2, 15);
  Bytes good;
  ASSERT_TRUE(encode_png_palette(8, 2, palette, indices, PngEffort::Small, good).ok());
  struct Case {
    const char* what;
    Bytes file;
    Error error;          // of open(), else of read_palette()
    const char* message;  // with it
  } cases[] = {
      {"another format", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, Error::OtherFormat,
       "not a PNG file"},
      {"cut short", Bytes(good.begin(), good.begin() + 30), Error::Truncated, "truncated PNG file"},
      {"an index past the palette's end", with_chunk(good, "PLTE", Bytes(8 * 3, 9)),
       Error::PixelOutsidePalette, "pixel outside the palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PngReader reader;
    Status status = reader.open(c.file);
    if (status.ok()) {
      std::vector<Rgb> p;
      Bytes i;
      status = reader.read_palette(p, i);
    }
    EXPECT_EQ(status.error(), c.error) << to_string(status.error());
    EXPECT_EQ(status.message(), c.message);
  }
  Bytes unused;
  EXPECT_FALSE(encode_png_palette(8, 2, std::vector<Rgb>(8), indices, PngEffort::Small, unused).ok())
      << "an index past the palette is not written";
}

// Every chunk's CRC made to match its bytes, so that libpng reads a mutated file as far as its data.
Bytes with_crcs(Bytes file) {
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (length > file.size() - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, &file[at + 4], length + 4));
    for (int i = 0; i < 4; ++i) file[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return file;
}

// Palette PNGs cut short at every length, with pixels past the palette, and mutated byte by byte (the
// CRCs mended, so that the damage reaches the decoder): each is read or refused with a format error,
// and the sanitizer build sees every path libpng takes through its errors.
TEST(FormatsPng, DamagedPalettePicturesAreRefusedWithoutHarm) {
  std::vector<Rgb> palette(16);
  for (int i = 0; i < 16; ++i) palette[i] = {static_cast<uint8_t>(16 * i), 7, static_cast<uint8_t>(255 - i)};
  const int width = 64, height = 24;
  Bytes indices(width * height);
  for (std::size_t p = 0; p < indices.size(); ++p) indices[p] = static_cast<uint8_t>((p * 7 + p / 64) % 16);
  Bytes good;
  ASSERT_TRUE(encode_png_palette(width, height, palette, indices, PngEffort::Small, good).ok());
  std::vector<Bytes> files;
  for (std::size_t n = 0; n < good.size(); ++n) files.emplace_back(good.begin(), good.begin() + n);
  for (int entries : {1, 2, 8, 15}) files.push_back(with_chunk(good, "PLTE", Bytes(3 * entries, 200)));
  uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  for (int i = 0; i < 1500; ++i) {
    Bytes file = good;
    for (int changes = 1 + next() % 3; changes > 0; --changes) {
      file[8 + next() % (file.size() - 8)] = static_cast<uint8_t>(next());
    }
    files.push_back(i % 2 == 0 ? with_crcs(file) : file);
  }
  int read = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    PngReader reader;
    Status status = reader.open(files[f]);
    std::vector<Rgb> p;
    Bytes pixels;
    if (status.ok() && reader.has_palette() && !reader.has_transparency()) {
      status = reader.read_palette(p, pixels);
      if (status.ok()) {
        for (uint8_t index : pixels) ASSERT_LT(index, p.size()) << "file " << f;
      }
    } else if (status.ok()) {
      status = reader.read_rgb({0, 0, 0}, pixels);
    }
    EXPECT_TRUE(status.ok() || (status.error() != Error::Library && status.error() != Error::WrongCall &&
                                status.error() != Error::BadPicture))
        << "file " << f << ": " << status.message();
    read += status.ok();
  }
  EXPECT_GT(read, 0);
  EXPECT_LT(read, static_cast<int>(files.size()));
}

}  // namespace
}  // namespace qim::formats
