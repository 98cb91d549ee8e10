/*
 * Pins down the PCX decoder, palette reader, plane-word packing and header check with small files
 * built in memory. Hand-written cases list the bytes each file must leave in the four planes, and
 * video_is compares the whole of video memory, so stray writes fail as well as missing ones. The
 * same cases run through reference::decode, which then serves as the yardstick for decode on
 * random files. Header tests edit one good header and compare status and wording. The last tests
 * run netpbm's programs and compare every pixel; they skip themselves where netpbm is not
 * installed.
 */
#include "lib/pcx/pcx_decode.h"
#include "tests/support/pcx_test_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qim::pcx {
namespace {

using Bytes = std::vector<uint8_t>;

using pcx_files::have_netpbm;
using pcx_files::kSyntheticPictures;
using pcx_files::ppm_of;
using pcx_files::put_word;
using pcx_files::quoted;
using pcx_files::SyntheticPicture;
using pcx_files::zeros;

// The header of the one kind of file the converter takes: 640x480, 4 planes of 1 bit, 80 bytes a line.
Bytes good_header() {
  return pcx_files::pcx_header();
}

Bytes with_data(const Bytes& data) {
  return pcx_files::concat(good_header(), data);
}

// Lets the case tables spell a file as a sum of pieces. Ordinary lookup in this namespace finds
// it: Bytes is only an alias of std::vector, so argument-dependent lookup would search std
// instead.
Bytes operator+(Bytes a, const Bytes& b) {
  return pcx_files::concat(std::move(a), b);
}

// A stretch of `count` equal bytes in one plane. It may run past offset 65535, where it goes on at
// offset 0 of the same plane. Fills are applied in list order, so a later one overwrites an
// earlier one where they overlap.
struct Fill {
  int plane = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
  uint8_t value = 0;
};

// Compares all four 64 KiB planes with the fills expected on a cleared screen and names the first
// difference, so that a wrong offset shows as a wrong offset rather than as a byte count.
::testing::AssertionResult video_is(const Picture& picture, const std::vector<Fill>& fills) {
  std::vector<uint8_t> expected(kPlaneCount * kVideoPlaneBytes, 0);
  for (const Fill& f : fills) {
    for (uint32_t i = 0; i < f.count; ++i) {
      // The mask wraps the offset inside the plane: a fill of 10 from 65530 covers 65530 to 65535
      // and then 0 to 3, without spilling into the next plane.
      expected[f.plane * kVideoPlaneBytes + ((f.offset + i) & 0xFFFF)] = f.value;
    }
  }
  // The sizes must agree before std::mismatch runs: it takes its length from the first range alone
  // and would read past the end of `expected` if the video were longer.
  if (picture.video.size() != expected.size()) {
    return ::testing::AssertionFailure() << "video is " << picture.video.size() << " bytes";
  }
  const auto [got, want] = std::mismatch(picture.video.begin(), picture.video.end(), expected.begin());
  if (got == picture.video.end()) return ::testing::AssertionSuccess();
  // The planes lie one after another, so quotient and remainder give the place: index 65606 is
  // plane 1, offset 70.
  const std::size_t at = got - picture.video.begin();
  return ::testing::AssertionFailure()
         << "plane " << at / kVideoPlaneBytes << " offset " << at % kVideoPlaneBytes << " holds " << int{*got}
         << ", expected " << int{*want};
}

struct DecodeCase {
  const char* name = "";
  Bytes data;  // what follows the header
  std::vector<Fill> expected;
};

// googletest finds this by argument-dependent lookup and prints the case's name; without it a
// failing parameter would show as a dump of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeCases : public ::testing::TestWithParam<DecodeCase> {};

// Both decoders must meet the same hand-computed fills. That matters for the random-file test
// below, which has nothing but the reference to judge by.
TEST_P(DecodeCases, DrawsWhatTheReaderDraws) {
  const DecodeCase& c = GetParam();
  EXPECT_TRUE(video_is(decode(with_data(c.data)), c.expected)) << "decode";
  EXPECT_TRUE(video_is(reference::decode(with_data(c.data)), c.expected)) << "reference::decode";
}

const Bytes kFullRun = {0xFF, 0xAB};  // 63 x 0xAB

// A byte from 0xC1 up is a count in its low six bits, followed by the value to repeat: 0xD4 is a
// run of 20, 0xCA a run of 10. Other bytes stand for themselves. A row takes 4 x 80 decoded bytes,
// so decoded byte n lands in row n / 320, plane n % 320 / 80, column n % 80, at offset row * 80 +
// column. zeros(3 * 80 + 75) thus leaves the reader at plane 3, column 75 of row 0. The names
// become test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Pcx, DecodeCases,
    ::testing::Values(
        DecodeCase{"RunOfOne", {0xC1, 0xAA}, {{0, 0, 1, 0xAA}}},
        DecodeCase{"LongestRun", {0xFF, 0x0F}, {{0, 0, 63, 0x0F}}},
        DecodeCase{"ByteC0IsALiteral", {0xC0, 0x05}, {{0, 0, 1, 0xC0}, {0, 1, 1, 0x05}}},
        DecodeCase{"LiteralsAndRunsFollowEachOther",
                   {0x01, 0xC3, 0x7E, 0x02},
                   {{0, 0, 1, 1}, {0, 1, 3, 0x7E}, {0, 4, 1, 2}}},
        DecodeCase{"ZeroRunOnlyMovesTheColumn", {0xC5, 0x00, 0x11}, {{0, 5, 1, 0x11}}},
        // Column 70, then a run of 20: 10 bytes end plane line 0, the other 10 start plane line 1.
        DecodeCase{"RunSplitAtTheEndOfAPlaneLine",
                   zeros(70) + Bytes{0xD4, 0xFF, 0x33},
                   {{0, 70, 10, 0xFF}, {1, 0, 10, 0xFF}, {1, 10, 1, 0x33}}},
        DecodeCase{"RunEndingExactlyAtTheLineEndIsNotSplit",
                   zeros(17) + Bytes{0xFF, 0x44, 0x55},
                   {{0, 17, 63, 0x44}, {1, 0, 1, 0x55}}},
        DecodeCase{"PlaneLinesComeInPlaneOrderThenRows",
                   zeros(79) + Bytes{0x01, 0x02} + zeros(79) + Bytes{0x03} + zeros(79) + Bytes{0x04} +
                       zeros(79) + Bytes{0x05},
                   {{0, 79, 1, 1}, {1, 0, 1, 2}, {2, 0, 1, 3}, {3, 0, 1, 4}, {0, 80, 1, 5}}},
        // Plane 3 line of row 0 at column 75: five bytes there, the rest at plane 0 of row 1.
        DecodeCase{"RunCrossingThePlane3LineEndContinuesOnTheNextRow",
                   zeros(3 * 80 + 75) + Bytes{0xCA, 0x44},
                   {{3, 75, 5, 0x44}, {0, 80, 5, 0x44}}},
        DecodeCase{"RunWhoseCountIsTheLastByteDrawsNothing", {0x01, 0xC5}, {{0, 0, 1, 1}}},
        DecodeCase{
            "RowsPast480WriteBeyondThePicture", zeros(kRows * 4 * 80) + Bytes{0x77}, {{0, 38400, 1, 0x77}}},
        // Row 819 starts at 65520: column 10 is 65530, and the fill goes on at offset 0 of the same plane.
        DecodeCase{"OffsetsAndFillsWrapAt64K",
                   zeros(819 * 4 * 80 + 10) + Bytes{0xCA, 0x66, 0x67},
                   {{0, 65530, 10, 0x66}, {0, 4, 1, 0x67}}},
        // Zeros that wrap onto the top of the screen are skipped, so what row 0 drew stays.
        DecodeCase{"WrappedZerosLeaveEarlierBytes",
                   Bytes{0x99} + zeros(819 * 4 * 80 + 16 - 1 + 5),
                   {{0, 0, 1, 0x99}}},
        // The same for the second half of a split run: row 820 starts at 65600, that is offset 64.
        DecodeCase{"WrappedSplitZeroRunLeavesEarlierBytes",
                   zeros(64) + Bytes{0x99} + zeros(819 * 4 * 80 + 3 * 80 + 70 - 65) + Bytes{0xD4, 0x00},
                   {{0, 64, 1, 0x99}}},
        DecodeCase{"EmptyData", {}, {}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(PcxDecode, CompleteFileFillsThePictureAndNothingBeyond) {
  // Each plane line as two runs (63 + 17) of a value that tells the planes apart.
  Bytes data;
  for (int row = 0; row < kRows; ++row) {
    for (int plane = 0; plane < kPlaneCount; ++plane) {
      const auto value = static_cast<uint8_t>(0x10 + plane);
      // 0xFF repeats the value 63 times and 0xD1 another 17 times, which makes the 80 bytes of a
      // plane line, so no run crosses a line end here.
      data.insert(data.end(), {0xFF, value, 0xD1, value});
    }
  }
  // 480 rows of 80 bytes are 38400 in each plane. The rest of each 64 KiB plane has no fill and so
  // must still be zero.
  EXPECT_TRUE(video_is(decode(with_data(data)),
                       {{0, 0, 38400, 0x10}, {1, 0, 38400, 0x11}, {2, 0, 38400, 0x12}, {3, 0, 38400, 0x13}}));
}

TEST(PcxDecode, RunsSplitAtEveryLineEndStillFillThePictureExactly) {
  // 153600 bytes as runs of 63 that ignore line ends: almost every plane line gets a split run.
  Bytes data;
  for (int i = 0; i < 2438; ++i) data.insert(data.end(), kFullRun.begin(), kFullRun.end());
  // 2438 runs of 63 make 153594 bytes; this run of 6 completes the 153600 of 480 rows x 4 planes x
  // 80. One byte more or less would show at the end of plane 3 or at offset 38400 of plane 0.
  data.insert(data.end(), {0xC6, 0xAB});
  EXPECT_TRUE(video_is(decode(with_data(data)),
                       {{0, 0, 38400, 0xAB}, {1, 0, 38400, 0xAB}, {2, 0, 38400, 0xAB}, {3, 0, 38400, 0xAB}}));
}

// The fast plane-line loop against the reader's loop, on random files long enough to wrap video memory
// and cut off at every kind of place: inside a run, right after a count byte, mid-line.
TEST(PcxDecode, AgreesWithTheReferenceOnRandomFiles) {
  // The seed is fixed and numbers are reduced with % rather than through a distribution, whose
  // results differ between standard libraries. A failing file number therefore names the same file
  // everywhere.
  std::mt19937 random(7);
  for (int i = 0; i < 24; ++i) {
    Bytes file = good_header();
    // The first eight files hold under 400 bytes of data and end within the first rows. The others
    // hold 20000 to 319999 bytes; offsets start to wrap once 819 rows and 16 more columns are
    // decoded.
    const std::size_t data_bytes = i < 8 ? random() % 400 : 20000 + random() % 300000;
    // Goes from 10 to 80 percent runs as i % 8 goes from 0 to 7, so the short files see every
    // density once and the long ones twice.
    const int run_percent = 10 + 10 * (i % 8);
    while (file.size() < kHeaderBytes + data_bytes) {
      if (int(random() % 100) < run_percent) {
        // 0xC1 to 0xFF: run lengths 1 to 63.
        file.push_back(static_cast<uint8_t>(0xC1 + random() % 63));
        // About a quarter of the values are forced to zero, because zeros only move the column and
        // must leave bytes drawn before a wrap alone. After a count byte any value is data, even
        // one from 0xC1 up.
        file.push_back(random() % 4 == 0 ? 0 : static_cast<uint8_t>(random()));
      } else {
        // The remainder stops at 192, which is 0xC0, the highest byte that is still a literal. One
        // more would be taken as a count and swallow the byte after it.
        file.push_back(random() % 4 == 0 ? 0 : static_cast<uint8_t>(random() % 193));
      }
    }
    const Picture fast = decode(file);
    const Picture slow = reference::decode(file);
    const auto [at, ignored] = std::mismatch(fast.video.begin(), fast.video.end(), slow.video.begin());
    EXPECT_EQ(at, fast.video.end()) << "file " << i << " of " << file.size() << " bytes differs at plane "
                                    << (at - fast.video.begin()) / kVideoPlaneBytes << " offset "
                                    << (at - fast.video.begin()) % kVideoPlaneBytes;
    EXPECT_EQ(fast.palette, slow.palette);
  }
}

TEST(PcxDecode, FilesShorterThanAHeaderDrawNothing) {
  // 20 bytes end inside the palette, 127 are one short of a header, and 128 are a whole header
  // with no data after it.
  for (std::size_t size : {0, 1, 20, 127, 128}) {
    Bytes file = good_header();
    file.resize(size);
    const Picture picture = decode(file);
    EXPECT_TRUE(video_is(picture, {})) << size << " bytes";
  }
}

// The first file draws 63 bytes of 0x5A, the second a single byte. If decode_into did not clear
// the picture, offsets 1 to 62 would still hold 0x5A.
TEST(PcxDecode, DecodeIntoReusesAPictureWithoutKeepingOldBytes) {
  Picture picture;
  decode_into(with_data({0xFF, 0x5A}), picture);
  decode_into(with_data({0xC1, 0x01}), picture);
  EXPECT_TRUE(video_is(picture, {{0, 0, 1, 0x01}}));
}

TEST(PcxPalette, HeaderBytesLoseTheirTwoLowBits) {
  struct Case {
    uint8_t header_byte = 0;
    uint8_t dac_value = 0;
  };
  // The values sit on both sides of a step: 3 still gives 0 while 4 gives 1, and 252 and 255 both
  // give 63, the top of the DAC's 6-bit range.
  const Case cases[] = {{0, 0}, {3, 0}, {4, 1}, {128, 32}, {252, 63}, {255, 63}};
  for (const Case& c : cases) {
    Bytes file = good_header();
    std::fill_n(file.begin() + kPaletteOffset, kPaletteBytes, c.header_byte);
    Palette expected;
    expected.fill(c.dac_value);
    EXPECT_EQ(read_palette(file), expected) << "header byte " << int{c.header_byte};
    EXPECT_EQ(decode(file).palette, expected) << "header byte " << int{c.header_byte};
  }
}

TEST(PcxPalette, KeepsColourAndComponentOrderAndReadsMissingBytesAsZero) {
  Bytes file = good_header();
  // Each byte carries its own index above two set low bits, so dropping those bits must give back
  // i. The last one, 4 * 47 + 3 = 191, still fits a byte.
  for (std::size_t i = 0; i < kPaletteBytes; ++i) file[kPaletteOffset + i] = static_cast<uint8_t>(4 * i + 3);
  Palette expected;
  for (std::size_t i = 0; i < kPaletteBytes; ++i) expected[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(read_palette(file), expected);

  file.resize(kPaletteOffset + 5);  // red, green of colour 0, red, green, blue of colour 1
  // Starts as all zeros, so only the five bytes still in the file are expected to have a value.
  Palette partial{};
  std::copy_n(expected.begin(), 5, partial.begin());
  EXPECT_EQ(read_palette(file), partial);
}

TEST(PcxPlaneWords, PairsBytesLowFirstOverThePictureOnly) {
  Picture picture;
  auto plane = picture.plane(2);
  plane[0] = 0x34;
  plane[1] = 0x12;
  plane[38398] = 0xCD;
  plane[38399] = 0xAB;
  plane[38400] = 0xFF;  // beyond the picture: no word holds it
  const auto words = plane_words(picture.plane(2));
  EXPECT_EQ(words.front(), 0x1234);
  EXPECT_EQ(words.back(), 0xABCD);
  // All words but the first and last must be zero. With the two checks above, this also fixes the
  // number of words and shows that the 0xFF at 38400 got into none of them.
  EXPECT_EQ(std::count(words.begin(), words.end(), 0), static_cast<long>(kPictureWords - 2));
}

// One edit of a good file and the verdict it must get. `edit` is a plain function pointer, so its
// lambdas cannot capture, and each case has to set it because the test calls it unconditionally.
struct HeaderCase {
  const char* name = "";
  void (*edit)(Bytes&) = nullptr;
  HeaderStatus status = HeaderStatus::Ok;
  const char* message = "";
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class HeaderCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCases, SaysWhatTheFileIs) {
  const HeaderCase& c = GetParam();
  // The data makes the file 228 bytes long, so a case that wants a short file has to cut it
  // itself.
  Bytes file = good_header() + zeros(100);
  c.edit(file);
  const HeaderCheck check = check_header(file);
  EXPECT_EQ(check.status, c.status);
  EXPECT_EQ(check.ok(), c.status == HeaderStatus::Ok);
  EXPECT_EQ(check.message, c.message);
}

// The edits use raw header offsets: 0 manufacturer, 2 encoding, 3 bits per pixel, 65 planes, and
// the words 4, 6, 8, 10 for the window's left, top, right and bottom and 66 for bytes per plane
// line. ParsesEveryFieldAtItsOffset below checks the same layout.
INSTANTIATE_TEST_SUITE_P(
    Pcx, HeaderCases,
    ::testing::Values(
        HeaderCase{"Good", [](Bytes&) {}, HeaderStatus::Ok,
                   "640x480 with 4 planes of 1 bit per pixel (16 colours)"},
        HeaderCase{
            "Small256Colour",
            [](Bytes& f) {
              f[3] = 8;
              // Right and bottom are the last column and row, not the size: 319 makes a width of
              // 320 and 199 a height of 200.
              put_word(f, 8, 319);
              put_word(f, 10, 199);
              f[65] = 1;
              put_word(f, 66, 320);
              f.push_back(0x0C);  // the 256-colour palette that follows the data
              // 256 colours of 3 bytes each. The message must not change through this tail, since
              // it is made from the header.
              f.resize(f.size() + 768, 0x80);
            },
            HeaderStatus::WrongPicture,
            "320x200 with 1 plane of 8 bits per pixel (256 colours), not 640x480 with 4 planes of 1 bit per "
            "pixel"},
        HeaderCase{
            "FullSizeOnePlaneOf8Bits",
            [](Bytes& f) {
              f[3] = 8;
              f[65] = 1;
              put_word(f, 66, 640);
            },
            HeaderStatus::WrongPicture,
            "640x480 with 1 plane of 8 bits per pixel (256 colours), not 640x480 with 4 planes of 1 bit per "
            "pixel"},
        HeaderCase{
            "SmallSixteenColour",
            [](Bytes& f) {
              put_word(f, 8, 319);
              put_word(f, 10, 199);
              // 320 pixels of 1 bit fill 40 bytes.
              put_word(f, 66, 40);
            },
            HeaderStatus::WrongPicture,
            "320x200 with 4 planes of 1 bit per pixel (16 colours), not 640x480 with 4 planes of 1 bit per "
            "pixel"},
        HeaderCase{
            "TrueColour",
            [](Bytes& f) {
              f[3] = 8;
              f[65] = 3;
              put_word(f, 66, 640);
            },
            HeaderStatus::WrongPicture,
            "640x480 with 3 planes of 8 bits per pixel (true colour), not 640x480 with 4 planes of 1 bit per "
            "pixel"},
        // The reader draws a 640x480 window wherever it lies.
        HeaderCase{"RightSizeAwayFromTheOrigin",
                   [](Bytes& f) {
                     put_word(f, 4, 10);
                     put_word(f, 6, 10);
                     // 649 - 10 + 1 = 640 and, on the next line, 489 - 10 + 1 = 480: the size is
                     // right although neither corner is where a full screen has it.
                     put_word(f, 8, 649);
                     put_word(f, 10, 489);
                   },
                   HeaderStatus::Ok, "640x480 at 10,10 with 4 planes of 1 bit per pixel (16 colours)"},
        HeaderCase{
            "WiderAwayFromTheOrigin",
            [](Bytes& f) {
              put_word(f, 4, 8);
              // 648 - 8 + 1 = 641, one column too many. A check of the right edge alone, or of a
              // width without the + 1, would get this wrong.
              put_word(f, 8, 648);
            },
            HeaderStatus::WrongPicture,
            "641x480 at 8,0 with 4 planes of 1 bit per pixel (16 colours), not 640x480 with 4 planes of 1 "
            "bit per pixel"},
        HeaderCase{
            "PaddedPlaneLines", [](Bytes& f) { put_word(f, 66, 82); }, HeaderStatus::WrongLineBytes,
            "640x480 with 4 planes of 1 bit per pixel (16 colours) but 82 bytes per plane line, not 80"},
        HeaderCase{"WrongManufacturer", [](Bytes& f) { f[0] = 0x89; }, HeaderStatus::NotPcx,
                   "not a PCX file (first byte 137, not 10)"},
        HeaderCase{"Unencoded", [](Bytes& f) { f[2] = 0; }, HeaderStatus::NotRunLength,
                   "a PCX file without run-length encoding (encoding 0)"},
        HeaderCase{"Short", [](Bytes& f) { f.resize(127); }, HeaderStatus::TooShort,
                   "too short to be a PCX file"},
        HeaderCase{"Empty", [](Bytes& f) { f.clear(); }, HeaderStatus::TooShort,
                   "too short to be a PCX file"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The messages are worded to stand after "is", so for_file can put the file name in front and
// still give a sentence.
TEST(PcxHeader, MessageFollowsTheFileName) {
  Bytes file = good_header();
  file[0] = 0;
  EXPECT_EQ(check_header(file).for_file("SMALL.PCX"), "SMALL.PCX is not a PCX file (first byte 0, not 10)");
}

TEST(PcxHeader, ParsesEveryFieldAtItsOffset) {
  Bytes file(kHeaderBytes);
  // Every byte holds its offset plus one, so a field's value tells where it was read. x_min lies
  // at offsets 4 and 5, which hold 5 and 6; low byte first that is 0x0605. A shifted field or
  // swapped bytes would give another number.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i + 1);
  const std::optional<Header> h = parse_header(file);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->manufacturer, 1);
  EXPECT_EQ(h->version, 2);
  EXPECT_EQ(h->encoding, 3);
  EXPECT_EQ(h->bits_per_pixel, 4);
  EXPECT_EQ(h->x_min, 0x0605);
  EXPECT_EQ(h->y_min, 0x0807);
  EXPECT_EQ(h->x_max, 0x0A09);
  EXPECT_EQ(h->y_max, 0x0C0B);
  EXPECT_EQ(h->horizontal_dpi, 0x0E0D);
  EXPECT_EQ(h->vertical_dpi, 0x100F);
  // The colour map covers offsets 16 to 63, 48 bytes, hence 17 at the front and 64 at the back.
  EXPECT_EQ(h->colour_map.front(), 17);
  EXPECT_EQ(h->colour_map.back(), 64);
  EXPECT_EQ(h->reserved, 65);
  EXPECT_EQ(h->planes, 66);
  EXPECT_EQ(h->bytes_per_line, 0x4443);
  EXPECT_EQ(h->palette_info, 0x4645);
}

// ---------------------------------------------------------------------------------------------------------
// netpbm as the outside oracle: its encoder makes the files, its decoder says what colour every pixel is.

Bytes read_file(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty result, not an error; the callers then fail on
  // what they make of no bytes.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pixels run row by row from the top left, three bytes each in the order red, green, blue.
struct Ppm {
  int width = 0;
  int height = 0;
  Bytes rgb;
};

// Reads the binary PPM that pcxtoppm writes (maxval 255, no comments).
std::optional<Ppm> read_ppm(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path);
  // The text head is far shorter than 64 bytes, and the minimum keeps the copy inside a file that
  // is shorter still.
  std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  Ppm ppm;
  if (!(in >> magic >> ppm.width >> ppm.height >> maxval) || magic != "P6" || maxval != 255)
    return std::nullopt;
  // Exactly one whitespace byte stands between maxval and the pixels. Skipping more would eat
  // pixels whose value happens to be a space or newline. For "P6", "640 480" and "255" on lines of
  // their own, reading stops at 14 and the pixels start at 15.
  const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
  // Starting with a size_t keeps the whole product out of int arithmetic.
  const std::size_t size = std::size_t{3} * ppm.width * ppm.height;
  if (bytes.size() < start + size) return std::nullopt;
  ppm.rgb.assign(bytes.begin() + start, bytes.begin() + start + size);
  return ppm;
}

// Builds the palette index from one bit of each plane, plane 0 giving the lowest. The leftmost
// pixel of a byte is its top bit: x = 10, y = 1 reads bit 5 of offset 81.
int colour_at(const Picture& picture, int x, int y) {
  const std::size_t offset = std::size_t(y) * kLineBytes + x / 8;
  const int bit = 7 - x % 8;
  int colour = 0;
  for (int p = 0; p < kPlaneCount; ++p) colour |= ((picture.plane(p)[offset] >> bit) & 1) << p;
  return colour;
}

// Every pixel's colour through our planes and palette against netpbm's reading of the same file, at the
// 6-bit precision of the DAC.
::testing::AssertionResult matches_netpbm(const std::filesystem::path& pcx,
                                          const std::filesystem::path& ppm_out) {
  // The shell does the redirection, so both paths are quoted, and a nonzero status covers a
  // missing program as well as a file it refuses.
  if (std::system(("pcxtoppm " + quoted(pcx) + " > " + quoted(ppm_out) + " 2>/dev/null").c_str()) != 0) {
    return ::testing::AssertionFailure() << "pcxtoppm failed on " << pcx.filename();
  }
  const std::optional<Ppm> ppm = read_ppm(ppm_out);
  if (!ppm || ppm->width != 640 || ppm->height != 480) {
    return ::testing::AssertionFailure() << "pcxtoppm did not give a 640x480 PPM for " << pcx.filename();
  }
  const Picture picture = decode(read_file(pcx));
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int colour = colour_at(picture, x, y);
      for (int c = 0; c < 3; ++c) {
        const int ours = picture.palette[colour * 3 + c];
        // netpbm gives 8 bits per component; the shift brings them to the 6 bits read_palette
        // keeps, so 255 compares as 63.
        const int theirs = ppm->rgb[(std::size_t(y) * 640 + x) * 3 + c] >> 2;
        if (ours != theirs) {
          return ::testing::AssertionFailure()
                 << pcx.filename() << " pixel " << x << "," << y << " colour " << colour << " component " << c
                 << ": " << ours << " against " << theirs;
        }
      }
    }
  }
  // netpbm's output says nothing about video memory below the screen, so that part is checked
  // here: a full picture has to end at kPictureBytes in every plane.
  for (int p = 0; p < kPlaneCount; ++p) {
    const auto plane = picture.plane(p);
    if (std::any_of(plane.begin() + kPictureBytes, plane.end(), [](uint8_t b) { return b != 0; })) {
      return ::testing::AssertionFailure() << pcx.filename() << " wrote past the picture in plane " << p;
    }
  }
  return ::testing::AssertionSuccess();
}

// Gives each test a scratch directory for the files exchanged with netpbm. scratch_ owns it and
// dir_ is only its path, so files made by make_pcx are for use within the same test.
class NetpbmOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and googletest then leaves out the test body, so nothing runs
    // with dir_ still empty.
    if (!have_netpbm())
      GTEST_SKIP() << "netpbm's ppmtopcx and pcxtoppm are not installed (Debian package netpbm)";
    scratch_.emplace("qim-pcx-oracle");
    dir_ = scratch_->path();
  }

  // Writes the picture as a PPM and has netpbm make a 4-plane PCX of it.
  std::filesystem::path make_pcx(const SyntheticPicture& picture) {
    const std::string name = picture.name;
    const Bytes ppm = ppm_of(picture);
    const auto ppm_path = dir_ / (name + ".ppm");
    const auto pcx_path = dir_ / (name + ".pcx");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // ppmtopcx opens the file.
    std::ofstream(ppm_path, std::ios::binary).write(reinterpret_cast<const char*>(ppm.data()), ppm.size());
    const std::string command =
        "ppmtopcx -planes=4 " + quoted(ppm_path) + " > " + quoted(pcx_path) + " 2>/dev/null";
    // An ASSERT cannot be used in a function that returns a value. After a failure the path is
    // returned all the same, and the caller's header check reports on whatever is there.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return pcx_path;
  }

  std::optional<test_support::TempDir> scratch_;
  std::filesystem::path dir_;
};

TEST_F(NetpbmOracle, SyntheticPicturesDecodeAsNetpbmReadsThem) {
  for (const SyntheticPicture& p : kSyntheticPictures) {
    const auto pcx = make_pcx(p);
    const Bytes file = read_file(pcx);
    const HeaderCheck check = check_header(file);
    EXPECT_TRUE(check.ok()) << p.name << ": " << check.message;
    // The name ends in .back.ppm so that netpbm's reading does not overwrite the .ppm the PCX was
    // made from.
    EXPECT_TRUE(matches_netpbm(pcx, dir_ / (std::string(p.name) + ".back.ppm")));
  }
}

TEST_F(NetpbmOracle, SamplePicturesAreConverterInputAndDecodeAsNetpbmReadsThem) {
  // The environment variable wins over the path compiled in, so the test can run against a source
  // tree that lies elsewhere.
  const char* source_dir = std::getenv("QIM_SOURCE_DIR");
  const std::filesystem::path samples =
      std::filesystem::path(source_dir ? source_dir : QIM_SOURCE_DIR) / "samples";
  // Stops here because directory_iterator would throw on a missing directory.
  ASSERT_TRUE(std::filesystem::is_directory(samples)) << samples << " is missing";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    // The comparison is case-sensitive: a file ending in .pcx is passed over.
    if (entry.path().extension() != ".PCX") continue;
    const HeaderCheck check = check_header(read_file(entry.path()));
    EXPECT_TRUE(check.ok()) << check.for_file(entry.path().filename().string());
    EXPECT_TRUE(matches_netpbm(entry.path(), dir_ / (entry.path().stem().string() + ".ppm")));
    ++checked;
  }
  // Without this count, a directory with no matching files would pass without having compared
  // anything.
  EXPECT_GT(checked, 0) << "no .PCX files in " << samples;
}

}  // namespace
}  // namespace qim::pcx
