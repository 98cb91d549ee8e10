// The file formats as pure functions: GIF files made in memory are read back by giflib (a decoder that is
// not ours), every refusal leaves the buffer as it was, and WAV headers say what a reader needs.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/little_endian.h"
#include "lib/formats/gif.h"
#include "lib/formats/lzw.h"
#include "lib/formats/wav.h"

namespace qim::formats {
namespace {

// Encodes GIF images, LZW code and WAV headers into byte vectors and checks the bytes or the error
// that comes back. A GIF round trip calls gif_begin, one image call and gif_end on the same
// vector, in that order. decode_one then hands the vector to giflib, which pulls its input through
// read_memory, with a Reader as the cursor. The refusal tests need no decoder: they start from a
// known buffer and compare it after the calls.
struct Reader {
  const std::vector<uint8_t>* bytes;
  // read_memory advances this by just what it copied, so it never passes bytes->size() and the
  // subtraction there cannot wrap.
  size_t at{0};
};

int read_memory(GifFileType* gif, GifByteType* into, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  // Near the end this is less than giflib asked for: a request for 255 with 10 bytes left copies
  // 10. giflib takes a short count as a read error, so a file that ends early fails to decode.
  const size_t take = std::min(static_cast<size_t>(n), r->bytes->size() - r->at);
  std::memcpy(into, r->bytes->data() + r->at, take);
  r->at += take;
  return static_cast<int>(take);
}

// The indices of the one image of `file`, as giflib decodes them; empty when it cannot.
std::vector<uint8_t> decode_one(const std::vector<uint8_t>& file, int& colour_count) {
  Reader r{&file};
  int err = 0;
  // giflib keeps &r as UserData and reads the header during this call, so a bad signature already
  // gives null here. r must live until DGifCloseFile.
  GifFileType* gif = DGifOpen(&r, &read_memory, &err);
  if (gif == nullptr) return {};
  std::vector<uint8_t> out;
  // A file with more than one image also gives the empty result, and colour_count then keeps the
  // caller's value.
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const SavedImage& image = gif->SavedImages[0];
    const size_t n = static_cast<size_t>(image.ImageDesc.Width) * static_cast<size_t>(image.ImageDesc.Height);
    // RasterBits holds one byte a pixel and belongs to gif, so it is copied before DGifCloseFile
    // frees it.
    out.assign(image.RasterBits, image.RasterBits + n);
    colour_count = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap->ColorCount : 0;
  }
  DGifCloseFile(gif, &err);
  return out;
}

std::vector<GifRgb> grey_palette(size_t n) {
  std::vector<GifRgb> p(n);
  // Entry 3 is (3, 3, 7). Entries stay distinct up to n = 256; beyond that the cast to a byte
  // would repeat them.
  for (size_t i = 0; i < n; ++i) p[i] = GifRgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), 7};
  return p;
}

// One encoder for all cases, as a recording uses it: its tables must be cleared between images of any
// code size.
TEST(GifFormat, ImagesOfEveryCodeSizeDecodeToTheirIndices) {
  struct Case {
    const char* what;
    size_t colours;
    int width;
    int height;
    int pattern;  // 0 noise, 1 one index throughout, 2 stripes
  };
  // The order matters because the cases share one encoder: the last one goes back to 16 colours
  // with tables that a 256-colour image has just used.
  const Case cases[] = {
      {"one pixel", 2, 1, 1, 0},
      {"two colours of noise", 2, 97, 61, 0},
      {"three colours: the palette is padded to four", 3, 200, 120, 0},
      {"sixteen colours of noise fill the dictionary many times", 16, 640, 480, 0},
      {"one colour throughout: long strings", 16, 640, 480, 1},
      {"seventeen colours: past the dense table", 17, 300, 200, 0},
      {"200 colours of noise", 200, 640, 480, 0},
      {"256 colours in stripes", 256, 512, 300, 2},
      {"sixteen colours after 256: the dense table again", 16, 333, 77, 0},
  };
  LzwEncoder lzw;
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> indices(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
    for (size_t i = 0; i < indices.size(); ++i) {
      // Stripes are 7 pixels long: pixels 0 to 6 get index 0, 7 to 13 get 1, and with 256 colours
      // pixel 1792 starts again at 0.
      indices[i] = c.pattern == 0   ? static_cast<uint8_t>(rng() % c.colours)
                   : c.pattern == 1 ? static_cast<uint8_t>(c.colours - 1)
                                    : static_cast<uint8_t>(i / 7 % c.colours);
    }
    const std::vector<GifRgb> palette = grey_palette(c.colours);
    const GifScreen screen{c.width, c.height, true};
    std::vector<uint8_t> file;
    ASSERT_EQ(gif_begin(screen, file), GifError::None);
    ASSERT_EQ(gif_image(screen, GifImage{0, 0, c.width, c.height, 5, palette}, indices, lzw, file),
              GifError::None);
    gif_end(file);
    int colour_count = 0;
    // This must come before the check of colour_count, which decode_one fills in.
    EXPECT_EQ(decode_one(file, colour_count), indices);
    // A GIF colour table has a power of two entries, at least 2, so 3 colours need 4, 17 need 32
    // and 200 need 256.
    size_t table = 2;
    while (table < c.colours) table *= 2;
    EXPECT_EQ(colour_count, static_cast<int>(table));
  }
}

// Code made once serves another image of the same indices under another palette.
TEST(GifFormat, CodedImageUnderAnotherPalette) {
  LzwEncoder lzw;
  std::vector<uint8_t> indices(64 * 32);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 7 / 5 % 16);
  std::vector<uint8_t> code;
  ASSERT_EQ(lzw.encode(gif_code_size(16), indices, code), LzwError::None);
  std::vector<GifRgb> palette = grey_palette(16);
  // Reversing keeps 16 entries, so the code size chosen above still fits; the decoded indices must
  // not change with the colours.
  std::reverse(palette.begin(), palette.end());
  const GifScreen screen{64, 32, false};
  std::vector<uint8_t> file;
  ASSERT_EQ(gif_begin(screen, file), GifError::None);
  ASSERT_EQ(gif_coded_image(screen, GifImage{0, 0, 64, 32, 0, palette}, code, file), GifError::None);
  gif_end(file);
  int colour_count = 0;
  EXPECT_EQ(decode_one(file, colour_count), indices);
}

TEST(GifFormat, RefusalsLeaveTheBufferAsItWas) {
  const std::vector<GifRgb> four = grey_palette(4);
  const std::vector<GifRgb> none;
  const std::vector<GifRgb> too_many(257);
  const std::vector<uint8_t> pixels(4 * 4, 1);
  std::vector<uint8_t> outside = pixels;
  outside[5] = 4;  // a fifth colour of four
  const GifScreen screen{16, 16, true};
  struct Case {
    const char* what;
    GifImage image;
    const std::vector<uint8_t>* indices;
    GifError expected;
  };
  // Some rows break two rules and so fix which is reported: the empty rectangle also has the wrong
  // pixel count, and with no colours every pixel is outside the palette. The edge rows miss by
  // one: 13 + 4 = 17 on a screen of 16.
  const Case cases[] = {
      {"off the right edge", {13, 0, 4, 4, 0, four}, &pixels, GifError::BadRectangle},
      {"off the bottom edge", {0, 13, 4, 4, 0, four}, &pixels, GifError::BadRectangle},
      {"empty", {0, 0, 0, 4, 0, four}, &pixels, GifError::BadRectangle},
      {"negative place", {-1, 0, 4, 4, 0, four}, &pixels, GifError::BadRectangle},
      {"no colours", {0, 0, 4, 4, 0, none}, &pixels, GifError::BadPalette},
      {"257 colours", {0, 0, 4, 4, 0, too_many}, &pixels, GifError::BadPalette},
      {"a delay past 655.35 s", {0, 0, 4, 4, 65536, four}, &pixels, GifError::BadDelay},
      {"a negative delay", {0, 0, 4, 4, -1, four}, &pixels, GifError::BadDelay},
      {"fewer pixels than the rectangle", {0, 0, 4, 5, 0, four}, &pixels, GifError::BadPixelCount},
      {"a pixel outside the palette", {0, 0, 4, 4, 0, four}, &outside, GifError::PixelOutsidePalette},
  };
  LzwEncoder lzw;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting with bytes in it shows a wrongly cleared buffer as well as a stray append.
    std::vector<uint8_t> file = {1, 2, 3};
    EXPECT_EQ(gif_image(screen, c.image, *c.indices, lzw, file), c.expected);
    EXPECT_EQ(file, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(message(c.expected).empty());
  }
  // Shared by the next three refusals and checked once after them, since none may write to it.
  std::vector<uint8_t> file;
  EXPECT_EQ(gif_begin(GifScreen{0, 10, true}, file), GifError::BadScreenSize);
  EXPECT_EQ(gif_begin(GifScreen{10, 65536, true}, file), GifError::BadScreenSize);
  const std::vector<uint8_t> cut_code = {5, 1, 2};  // a sub-block of 5 with 2 bytes
  EXPECT_EQ(gif_coded_image(screen, GifImage{0, 0, 4, 4, 0, four}, cut_code, file), GifError::BadCode);
  EXPECT_TRUE(file.empty());
}

TEST(LzwFormat, RefusesWhatTheCodeCannotSay) {
  LzwEncoder lzw;
  std::vector<uint8_t> out = {9};
  const std::vector<uint8_t> big = {0, 1, 4};
  // Sizes 1 and 9 lie just outside GIF's range of 2 to 8. At size 1 the symbol 4 would not fit
  // either, yet the size is the error expected.
  EXPECT_EQ(lzw.encode(1, big, out), LzwError::BadCodeSize);
  EXPECT_EQ(lzw.encode(9, big, out), LzwError::BadCodeSize);
  EXPECT_EQ(lzw.encode(2, big, out), LzwError::BadSymbol) << "4 needs three bits";
  EXPECT_EQ(out, std::vector<uint8_t>{9});
  // The same symbols fit in three bits, and the encoder must still work after its refusals.
  EXPECT_EQ(lzw.encode(3, big, out), LzwError::None);
  EXPECT_GT(out.size(), 1u);
}

TEST(WavFormat, HeaderSaysRateSizeAndForm) {
  std::array<uint8_t, kWavHeaderBytes> h{};
  ASSERT_EQ(wav_header(1000, 44100, h), WavError::None);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 of header, plus 1000 samples of 2
  // bytes.
  EXPECT_EQ(base::le32(h.data() + 4), 36u + 2000u);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(base::le16(h.data() + 20), 1) << "PCM";
  EXPECT_EQ(base::le16(h.data() + 22), 1) << "mono";
  EXPECT_EQ(base::le32(h.data() + 24), 44100u);
  EXPECT_EQ(base::le32(h.data() + 28), 88200u);
  EXPECT_EQ(base::le16(h.data() + 34), 16);
  EXPECT_EQ(base::le32(h.data() + 40), 2000u);

  ASSERT_EQ(wav_header(kWavMaxSamples, 44100, h), WavError::None);
  // This is 4294967294: 36 plus 2 x 2147483629 samples. One more sample would make 4294967296,
  // which no longer fits in 32 bits.
  EXPECT_EQ(base::le32(h.data() + 4), 0xFFFFFFFFu - 1) << "the largest RIFF size a file can say";
  EXPECT_EQ(wav_header(kWavMaxSamples + 1, 44100, h), WavError::TooLong);
  EXPECT_EQ(wav_header(10, 0, h), WavError::BadRate);

  std::vector<uint8_t> bytes;
  // -2 is 0xFFFE, stored as FE FF, so the values cover the sign as well as the byte order.
  const int16_t samples[] = {1, -2, 0x1234};
  wav_samples(samples, bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12})) << "little-endian";
}

}  // namespace
}  // namespace qim::formats
