// The QIM codec against the format, the reader's rules and the saver's one-pass encoder, plus the two
// mends: overflowing records stay aligned, and marker-valued plane words are written with bit 1 flipped.
#include "lib/codec/qim_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lib/codec/qim_encode_internal.h"
#include "lib/codec/qim_paths.h"
#include "lib/codec/qim_vector.h"
#include "tests/support/qim_samples.h"

namespace qim::codec {
namespace {

using Words = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// Pictures and planes are big (153 KB, 38 KB): keep them off the stack.
std::unique_ptr<Picture> new_picture() {
  return std::make_unique<Picture>();
}
std::unique_ptr<Plane> new_plane(uint16_t fill) {
  auto plane = std::make_unique<Plane>();
  plane->fill(fill);
  return plane;
}

Bytes le_bytes(const Words& words) {
  Bytes bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

// A file: 48 palette bytes (0, 1, 2, ... so that palette mix-ups show), then the given words.
Bytes qim_file(const Words& words) {
  Bytes file(kPaletteBytes);
  for (std::size_t i = 0; i < kPaletteBytes; ++i) file[i] = static_cast<uint8_t>(i);
  const Bytes tail = le_bytes(words);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

Words encode(const Plane& plane, std::size_t* markers_changed = nullptr) {
  Words code(kMaxPlaneCodeWords);
  const EncodeResult result = encode_plane(plane, code);
  EXPECT_TRUE(result.ok()) << message(result.error);
  code.resize(result.words);
  if (markers_changed != nullptr) *markers_changed = result.markers_changed;
  return code;
}

Words reference_encode(const Plane& plane) {
  Words code(kMaxPlaneCodeWords);
  const EncodeResult result = reference::encode_plane(plane, code);
  code.resize(result.words);
  return code;
}

std::string first_difference(const Plane& got, const Plane& want) {
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
  if (diff.first == got.end()) return "equal";
  const auto j = static_cast<std::size_t>(diff.first - got.begin());
  return "word " + std::to_string(j) + " is " + std::to_string(*diff.first) + ", expected " +
         std::to_string(*diff.second);
}

// ---- Encoder: the saver's edge cases ----

struct EncodeCase {
  const char* name;
  std::function<void(Plane&)> make;  // the plane words
  Words expected;                    // the whole record, or its first words when expected_words is set
  Words expected_tail{};             // the record's last words, when expected_words is set
  std::size_t expected_words = 0;    // the record's length, when the record is not spelt out
};

void fill_from(Plane& plane, std::initializer_list<uint16_t> head, uint16_t rest) {
  plane.fill(rest);
  std::copy(head.begin(), head.end(), plane.begin());
}

// A plane with no 0x0000 or 0xFFFF word and no marker value.
void plain_words(Plane& plane) {
  for (std::size_t j = 0; j < kPlaneWords; ++j) plane[j] = static_cast<uint16_t>(0x1000 + j % 0x1000);
}

Words literals_of_plain_words(std::size_t count) {
  Words words(count);
  for (std::size_t j = 0; j < count; ++j) words[j] = static_cast<uint16_t>(0x1000 + j % 0x1000);
  return words;
}

const std::vector<EncodeCase>& encode_cases() {
  static const std::vector<EncodeCase> cases = {
      {"all_zero_is_the_end_marker_alone", [](Plane& p) { p.fill(0x0000); }, {kEndOfPlane}},
      {"all_ones_is_one_run", [](Plane& p) { p.fill(0xFFFF); }, {kOnesRun, 19200, kEndOfPlane}},
      {"zeros_4_ones_4_literal",
       [](Plane& p) {
         fill_from(p, {0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x1234}, 0);
       },
       // the first 0xFFFF ends the zero run, so it is a literal and the ones run counts 3
       {kZeroRun, 4, 0xFFFF, kOnesRun, 3, 0x1234, kEndOfPlane}},
      {"ones_3_zeros_4_literal",
       [](Plane& p) {
         fill_from(p, {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0x0007}, 0);
       },
       {kOnesRun, 3, 0x0000, kZeroRun, 3, 0x0007, kEndOfPlane}},
      {"short_runs_stay_literal",
       [](Plane& p) {
         fill_from(p, {0x1234, 0, 0x5678, 0, 0, 0x1111, 0xFFFF, 0xFFFF}, 0);
       },
       // the 0x0000 after the two 0xFFFF ends their run and is written; the zeros after it are left out
       {0x1234, 0x0000, 0x5678, 0x0000, 0x0000, 0x1111, 0xFFFF, 0xFFFF, 0x0000, kEndOfPlane}},
      {"literal_then_19199_ones",
       [](Plane& p) { fill_from(p, {0x0005}, 0xFFFF); },
       {0x0005, kOnesRun, 19199, kEndOfPlane}},
      {"single_trailing_ones_word_gets_a_marker",
       [](Plane& p) {
         plain_words(p);
         p[kPlaneWords - 1] = 0xFFFF;
       },
       literals_of_plain_words(19199),
       {kOnesRun, 1, kEndOfPlane},
       kMaxPlaneCodeWords},
      {"no_run_words_gives_19201_words", plain_words, literals_of_plain_words(19200), {kEndOfPlane}, 19201},
      {"alternating_zero_ones_is_all_literal",
       [](Plane& p) {
         for (std::size_t j = 0; j < kPlaneWords; ++j) p[j] = j % 2 == 0 ? 0x0000 : 0xFFFF;
       },
       {0x0000, 0xFFFF, 0x0000, 0xFFFF},
       {0x0000, 0xFFFF, kEndOfPlane},
       19201},
      {"ones_run_ended_by_zero_then_trailing_zeros",
       [](Plane& p) {
         fill_from(p, {0x4444, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0x0000);
       },
       {0x4444, kOnesRun, 4, 0x0000, kEndOfPlane}},
      {"trailing_ones_after_zero_terminator_count_from_second_word",
       [](Plane& p) {
         p.fill(0xFFFF);
         std::fill(p.begin(), p.begin() + 10, uint16_t{0});
       },
       // 10 zeros, then 0xFFFF ends the run as a literal; the remaining 19189 are one run
       {kZeroRun, 10, 0xFFFF, kOnesRun, 19189, kEndOfPlane}},
      {"last_word_ffff_ending_a_zero_run_is_a_plain_literal",
       [](Plane& p) {
         p.fill(0x0000);
         p[kPlaneWords - 1] = 0xFFFF;
       },
       {kZeroRun, 19199, 0xFFFF, kEndOfPlane}},
  };
  return cases;
}

class EncodePlaneTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EncodePlaneTest, WritesTheSaversRecord) {
  const EncodeCase& c = encode_cases()[GetParam()];
  auto plane = new_plane(0);
  c.make(*plane);
  std::size_t changed = 99;
  const Words code = encode(*plane, &changed);
  EXPECT_EQ(changed, 0u);
  if (c.expected_words == 0) {
    EXPECT_EQ(code, c.expected) << c.name;
  } else {
    ASSERT_EQ(code.size(), c.expected_words) << c.name;
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), code.begin())) << c.name << ": head differs";
    EXPECT_TRUE(std::equal(c.expected_tail.rbegin(), c.expected_tail.rend(), code.rbegin()))
        << c.name << ": tail differs";
  }
  EXPECT_EQ(code, reference_encode(*plane)) << c.name << ": fast and reference encoders differ";
  // Every record here decodes back to its plane.
  auto decoded = new_plane(0x5A5A);
  const PlaneDecodeResult r = decode_plane_record(code, *decoded);
  ASSERT_TRUE(r.ok()) << c.name << ": " << message(r.error);
  EXPECT_EQ(r.words_consumed, code.size());
  EXPECT_EQ(*decoded, *plane) << c.name << ": " << first_difference(*decoded, *plane);
}

INSTANTIATE_TEST_SUITE_P(SaverCases, EncodePlaneTest, ::testing::Range<std::size_t>(0, encode_cases().size()),
                         [](const auto& info) { return std::string(encode_cases()[info.param].name); });

TEST(EncodeFile, BlackPictureIs56Bytes) {
  auto picture = new_picture();
  const EncodedFile file = encode_file(*picture);
  Bytes expected(kPaletteBytes, 0);
  for (int p = 0; p < 4; ++p) expected.insert(expected.end(), {0x0F, 0x27});  // 9999
  EXPECT_EQ(file.bytes, expected);
  EXPECT_EQ(file.bytes.size(), kSmallestFileBytes);
  EXPECT_EQ(file.markers_changed, 0u);
}

TEST(EncodeFile, WhitePictureIs72Bytes) {
  auto picture = new_picture();
  for (std::size_t i = 0; i < kPaletteBytes; ++i) picture->palette[i] = static_cast<uint8_t>(63 - i);
  for (Plane& plane : picture->planes) plane.fill(0xFFFF);
  const EncodedFile file = encode_file(*picture);
  Bytes expected(picture->palette.begin(), picture->palette.end());
  for (int p = 0; p < 4; ++p) {
    expected.insert(expected.end(), {0x88, 0x3E, 0x00, 0x4B, 0x0F, 0x27});  // 16008, 19200, 9999
  }
  EXPECT_EQ(file.bytes, expected);
  EXPECT_EQ(file.bytes.size(), 72u);
}

TEST(EncodeFile, LongestEncodingIs19202WordsAPlane) {
  auto picture = new_picture();
  for (Plane& plane : picture->planes) {
    plain_words(plane);
    plane[kPlaneWords - 1] = 0xFFFF;
  }
  const EncodedFile file = encode_file(*picture);
  EXPECT_EQ(file.bytes.size(), kLargestEncodedFileBytes);
  EXPECT_EQ(file.bytes.size(), 48u + 4 * 38404);
  auto decoded = new_picture();
  ASSERT_TRUE(decode_file(file.bytes, *decoded).ok());
  EXPECT_EQ(*decoded, *picture);
}

TEST(EncodePlane, RefusesAShortCodeBuffer) {
  auto plane = new_plane(0x1234);
  Words code(kMaxPlaneCodeWords - 1, 0xABCD);
  const EncodeResult result = encode_plane(*plane, code);
  EXPECT_EQ(result.error, Error::CodeBufferTooSmall);
  EXPECT_EQ(result.words, 0u);
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](uint16_t w) { return w == 0xABCD; }))
      << "nothing may be written to a code buffer that is too small";
}

// ---- Decoder: its paths ----

// The decoder's paths that this host runs: the widest is the default, the tests below force each one in
// turn, so that all of them are held to the rules and to the reference here.
struct DecodePathCase {
  Path path;
  const char* name;
};

std::vector<DecodePathCase> decoder_paths_on_host() {
  std::vector<DecodePathCase> paths;
  for (const Path path : kAllPaths) {
    if (decode_paths::runs_on_host(path)) paths.push_back({path, to_string(path).data()});
  }
  return paths;
}

TEST(DecodePaths, TheProgramsPathIsOneTheHostRunsAndEachIsNamed) {
  const std::vector<DecodePathCase> paths = decoder_paths_on_host();
  ASSERT_FALSE(paths.empty());
  EXPECT_TRUE(decode_paths::runs_on_host(decode_paths::chosen_path()));
  EXPECT_EQ(decode_paths::chosen_path(), encode_paths::chosen_path()) << "one switch for both directions";
  EXPECT_EQ(paths.front().path, Path::Portable) << "the portable path runs everywhere";
#if defined(__x86_64__) && defined(__SSE2__)
  EXPECT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[1].path, Path::Sse2) << "an x86-64 build has SSE2";
#endif
}

// ---- Decoder: records (the format and the reader's rules) ----

struct RecordCase {
  const char* name;
  Words record;                // the plane record, end marker included, maybe followed by other words
  Words head;                  // the first plane words expected ...
  uint16_t rest;               // ... and the value of all the others
  std::size_t words_consumed;  // words the record takes, end marker included
  uint64_t words_given;        // literals plus run counts
};

const std::vector<RecordCase>& record_cases() {
  static const std::vector<RecordCase> cases = {
      {"end_marker_alone", {kEndOfPlane}, {}, 0x0000, 1, 0},
      {"all_ones", {kOnesRun, 19200, kEndOfPlane}, {}, 0xFFFF, 3, 19200},
      {"counts_of_zero_add_nothing", {kZeroRun, 0, kOnesRun, 0, 0x1234, kEndOfPlane}, {0x1234}, 0x0000, 6, 1},
      {"runs_of_one_and_two",
       {kOnesRun, 1, kZeroRun, 2, kOnesRun, 2, 0x0055, kEndOfPlane},
       {0xFFFF, 0x0000, 0x0000, 0xFFFF, 0xFFFF, 0x0055},
       0x0000,
       8,
       6},
      {"explicit_trailing_zero_run", {0x1234, kZeroRun, 19199, kEndOfPlane}, {0x1234}, 0x0000, 4, 19200},
      {"literal_zero_and_ones_words",
       {0x0000, 0xFFFF, 0xFFFF, kEndOfPlane},
       {0x0000, 0xFFFF, 0xFFFF},
       0,
       4,
       3},
      {"words_after_the_end_marker_are_not_taken",
       {0x7777, kEndOfPlane, 0x1111, kOnesRun},
       {0x7777},
       0,
       2,
       1},
      {"exactly_full_then_end_marker", {0x0101, kOnesRun, 19199, kEndOfPlane}, {0x0101}, 0xFFFF, 4, 19200},
      // Overflow: the words past the plane are dropped and the record is read on to its end marker.
      {"overflow_by_a_literal", {kOnesRun, 19200, 0x1234, kEndOfPlane}, {}, 0xFFFF, 4, 19201},
      {"overflow_by_a_run_of_65535",
       {0x0042, kOnesRun, 65535, kZeroRun, 9, 0x0001, kEndOfPlane},
       {0x0042},
       0xFFFF,
       7,
       1 + 65535 + 9 + 1},
  };
  return cases;
}

class DecodeRecordTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DecodeRecordTest, FollowsTheRecordRules) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    const RecordCase& c = record_cases()[GetParam()];
    auto plane = new_plane(0x5A5A);  // garbage that every word must overwrite
    const PlaneDecodeResult result = decode_paths::decode_plane_record(path.path, c.record, *plane);
    ASSERT_TRUE(result.ok()) << c.name << ": " << message(result.error);
    EXPECT_EQ(result.words_consumed, c.words_consumed) << c.name;
    EXPECT_EQ(result.words_given, c.words_given) << c.name;
    EXPECT_EQ(result.overflowed(), c.words_given > kPlaneWords) << c.name;
    auto expected = new_plane(c.rest);
    std::copy(c.head.begin(), c.head.end(), expected->begin());
    EXPECT_EQ(*plane, *expected) << c.name << ": " << first_difference(*plane, *expected);
  }
}

INSTANTIATE_TEST_SUITE_P(RecordCases, DecodeRecordTest,
                         ::testing::Range<std::size_t>(0, record_cases().size()),
                         [](const auto& info) { return std::string(record_cases()[info.param].name); });

TEST(DecodePlaneRecord, AlternatingZeroOnesLiterals) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    Words record;
    for (std::size_t j = 0; j < kPlaneWords; ++j) record.push_back(j % 2 == 0 ? 0x0000 : 0xFFFF);
    record.push_back(kEndOfPlane);
    auto plane = new_plane(0x5A5A);
    const PlaneDecodeResult result = decode_paths::decode_plane_record(path.path, record, *plane);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.words_consumed, 19201u);
    for (std::size_t j = 0; j < kPlaneWords; ++j)
      ASSERT_EQ((*plane)[j], j % 2 == 0 ? 0x0000 : 0xFFFF) << "word " << j;
  }
}

TEST(DecodePlaneRecord, ErrorsLeaveTheWordsGivenThenZeros) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    auto plane = new_plane(0x5A5A);
    const Words cut = {0x1234, kOnesRun, 2, 0x4321};
    PlaneDecodeResult result = decode_paths::decode_plane_record(path.path, cut, *plane);
    EXPECT_EQ(result.error, Error::TruncatedPlaneRecord);
    EXPECT_EQ(result.words_consumed, cut.size());
    auto expected = new_plane(0);
    std::copy_n(Words{0x1234, 0xFFFF, 0xFFFF, 0x4321}.begin(), 4, expected->begin());
    EXPECT_EQ(*plane, *expected) << first_difference(*plane, *expected);

    result = decode_paths::decode_plane_record(path.path, Words{0x1234, kZeroRun}, *plane);
    EXPECT_EQ(result.error, Error::RunMarkerWithoutCount);
    result = decode_paths::decode_plane_record(path.path, Words{}, *plane);
    EXPECT_EQ(result.error, Error::TruncatedPlaneRecord);
    EXPECT_EQ(*plane, *new_plane(0));
  }
}

// A marker at every offset from the scanner's block starts, behind literal stretches of every length:
// the block scans must find it exactly where the word-at-a-time reader does.
TEST(DecodePlaneRecord, FindsMarkersAtEveryBlockOffset) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    for (std::size_t lead = 0; lead < 70; ++lead) {
      for (uint16_t marker : {kZeroRun, kOnesRun, kEndOfPlane}) {
        Words record;
        for (std::size_t k = 0; k < lead; ++k)
          record.push_back(static_cast<uint16_t>(0x3E8A + k));  // near-markers
        record.push_back(marker);
        if (marker != kEndOfPlane) record.insert(record.end(), {3, 0x3E8B, 0x270E, 0x2710, kEndOfPlane});
        auto plane = new_plane(0x5A5A);
        const PlaneDecodeResult result = decode_paths::decode_plane_record(path.path, record, *plane);
        ASSERT_TRUE(result.ok()) << "lead " << lead << " marker " << marker;
        ASSERT_EQ(result.words_consumed, record.size()) << "lead " << lead << " marker " << marker;
        Words expected(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(lead));
        if (marker != kEndOfPlane) {
          expected.insert(expected.end(), 3, marker == kZeroRun ? 0x0000 : 0xFFFF);
          expected.insert(expected.end(), {0x3E8B, 0x270E, 0x2710});
        }
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), plane->begin())) << "lead " << lead;
        ASSERT_TRUE(std::all_of(plane->begin() + static_cast<std::ptrdiff_t>(expected.size()), plane->end(),
                                [](uint16_t w) { return w == 0; }))
            << "lead " << lead;
      }
    }
  }
}

// ---- Decoder: files ----

TEST(DecodeFile, SmallestFileIsBlack) {
  const Bytes file = qim_file({kEndOfPlane, kEndOfPlane, kEndOfPlane, kEndOfPlane});
  ASSERT_EQ(file.size(), 56u);
  auto picture = new_picture();
  for (Plane& plane : picture->planes) plane.fill(0x5A5A);
  const FileDecodeResult result = decode_file(file, *picture);
  ASSERT_TRUE(result.ok()) << message(result.error);
  EXPECT_EQ(result.planes_complete, 4);
  EXPECT_EQ(result.overflowed_planes, 0);
  EXPECT_EQ(result.bytes_consumed, 56u);
  EXPECT_TRUE(std::equal(picture->palette.begin(), picture->palette.end(), file.begin()));
  for (const Plane& plane : picture->planes) EXPECT_EQ(plane, *new_plane(0));
}

TEST(DecodeFile, BytesAfterTheFourthEndMarkerAreIgnored) {
  Bytes file = qim_file({kOnesRun, 19200, kEndOfPlane, kEndOfPlane, 0x00FF, kEndOfPlane, kEndOfPlane});
  const std::size_t size = file.size();
  const Bytes junk = le_bytes({kZeroRun, kOnesRun, 0x1234, kEndOfPlane});
  file.insert(file.end(), junk.begin(), junk.end());
  file.push_back(0x77);  // and an odd byte
  auto picture = new_picture();
  const FileDecodeResult result = decode_file(file, *picture);
  ASSERT_TRUE(result.ok()) << message(result.error);
  EXPECT_EQ(result.planes_complete, 4);
  EXPECT_EQ(result.bytes_consumed, size);
  EXPECT_EQ(picture->planes[0], *new_plane(0xFFFF));
  EXPECT_EQ(picture->planes[2][0], 0x00FF);
  EXPECT_EQ(picture->planes[3], *new_plane(0));
}

// A plane word of 9999 that a writer without the mend stored as a literal ends its plane early, and the
// words after it are taken as the next plane.
TEST(DecodeFile, LiteralEqualToTheEndMarkerEndsThePlane) {
  const Bytes file = qim_file({0x1234, kEndOfPlane, 0x5678, kEndOfPlane, kEndOfPlane, kEndOfPlane});
  auto picture = new_picture();
  const FileDecodeResult result = decode_file(file, *picture);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(picture->planes[0][0], 0x1234);
  EXPECT_EQ(picture->planes[1][0], 0x5678);
  EXPECT_EQ(picture->planes[0][1], 0x0000);
}

struct TruncatedCase {
  const char* name;
  Bytes file;
  Error error;
  int planes_complete;
};

// decode_file by `path` gives what the reference gives: the same result and the same picture.
::testing::AssertionResult decodes_as_reference(Path path, const Bytes& file) {
  auto fast = new_picture();
  auto slow = new_picture();
  const FileDecodeResult a = decode_paths::decode_file(path, file, *fast);
  const FileDecodeResult b = reference::decode_file(file, *slow);
  if (a.error != b.error || a.planes_complete != b.planes_complete ||
      a.overflowed_planes != b.overflowed_planes || a.bytes_consumed != b.bytes_consumed) {
    return ::testing::AssertionFailure()
           << "results differ: " << to_string(a.error) << " vs " << to_string(b.error) << ", "
           << a.bytes_consumed << " vs " << b.bytes_consumed << " bytes";
  }
  if (fast->palette != slow->palette) return ::testing::AssertionFailure() << "palettes differ";
  for (std::size_t p = 0; p < kPlanes; ++p) {
    if (fast->planes[p] != slow->planes[p]) {
      return ::testing::AssertionFailure()
             << "plane " << p << ": " << first_difference(fast->planes[p], slow->planes[p]);
    }
  }
  return ::testing::AssertionSuccess();
}

// decode_file_to_planes gives what the reference gives, as video memory holds it: the palette bytes and
// each plane in plane_to_bytes order, every byte written. `misalign` 1 puts the planes at odd addresses.
::testing::AssertionResult planes_agree_with_reference(Path path, const Bytes& file, std::size_t misalign) {
  std::vector<uint8_t> memory(misalign + kPlanes * kPlaneBytes, 0x5A);
  std::array<std::span<uint8_t, kPlaneBytes>, kPlanes> planes = {
      std::span<uint8_t, kPlaneBytes>(memory.data() + misalign, kPlaneBytes),
      std::span<uint8_t, kPlaneBytes>(memory.data() + misalign + kPlaneBytes, kPlaneBytes),
      std::span<uint8_t, kPlaneBytes>(memory.data() + misalign + 2 * kPlaneBytes, kPlaneBytes),
      std::span<uint8_t, kPlaneBytes>(memory.data() + misalign + 3 * kPlaneBytes, kPlaneBytes)};
  std::array<uint8_t, kPaletteBytes> palette;
  palette.fill(0xEE);
  const FileDecodeResult got = decode_paths::decode_file_to_planes(path, file, palette, planes);
  auto oracle = new_picture();
  const FileDecodeResult want = reference::decode_file(file, *oracle);
  if (got.error != want.error || got.planes_complete != want.planes_complete ||
      got.overflowed_planes != want.overflowed_planes || got.bytes_consumed != want.bytes_consumed) {
    return ::testing::AssertionFailure()
           << "results differ: " << to_string(got.error) << " vs " << to_string(want.error);
  }
  if (palette != oracle->palette) return ::testing::AssertionFailure() << "palettes differ";
  std::array<uint8_t, kPlaneBytes> expected;
  for (std::size_t p = 0; p < kPlanes; ++p) {
    plane_to_bytes(oracle->planes[p], expected);
    const auto diff = std::mismatch(expected.begin(), expected.end(), planes[p].begin());
    if (diff.first != expected.end()) {
      return ::testing::AssertionFailure()
             << "plane " << p << " differs at byte " << (diff.first - expected.begin());
    }
  }
  return ::testing::AssertionSuccess();
}

Bytes cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

const std::vector<TruncatedCase>& truncated_cases() {
  static const Bytes whole =
      qim_file({kEndOfPlane, 0x1234, kEndOfPlane, kOnesRun, 5, kEndOfPlane, kZeroRun, 7, kEndOfPlane});
  static const std::vector<TruncatedCase> cases = {
      {"empty", {}, Error::TruncatedPalette, 0},
      {"inside_palette", cut(whole, 47), Error::TruncatedPalette, 0},
      {"palette_only", cut(whole, 48), Error::TruncatedPlaneRecord, 0},
      {"half_a_word", cut(whole, 49), Error::TruncatedPlaneRecord, 0},
      {"inside_plane_1", cut(whole, 52), Error::TruncatedPlaneRecord, 1},
      {"run_marker_last", cut(whole, 56), Error::RunMarkerWithoutCount, 2},
      {"run_marker_and_half_a_count", cut(whole, 57), Error::RunMarkerWithoutCount, 2},
      {"after_run_count", cut(whole, 58), Error::TruncatedPlaneRecord, 2},
      {"zero_run_marker_last_of_plane_3", cut(whole, 62), Error::RunMarkerWithoutCount, 3},
      {"before_fourth_end_marker", cut(whole, 64), Error::TruncatedPlaneRecord, 3},
      {"half_of_fourth_end_marker", cut(whole, 65), Error::TruncatedPlaneRecord, 3},
      {"whole", whole, Error::None, 4},
  };
  return cases;
}

class TruncatedFileTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TruncatedFileTest, ReportsTheErrorAndTheCompletePlanes) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    const TruncatedCase& c = truncated_cases()[GetParam()];
    auto picture = new_picture();
    for (Plane& plane : picture->planes) plane.fill(0x5A5A);
    picture->palette.fill(0xEE);
    const FileDecodeResult result = decode_paths::decode_file(path.path, c.file, *picture);
    EXPECT_EQ(result.error, c.error) << c.name << ": got " << to_string(result.error);
    EXPECT_EQ(result.planes_complete, c.planes_complete) << c.name;
    if (!result.ok()) {
      EXPECT_EQ(result.bytes_consumed, c.file.size()) << c.name;
    }
    // Palette bytes the file gave, then zeros.
    for (std::size_t i = 0; i < kPaletteBytes; ++i) {
      EXPECT_EQ(picture->palette[i], i < c.file.size() ? c.file[i] : 0) << c.name << ": palette byte " << i;
    }
    // The complete planes are the file's; the plane cut short holds what it gave; all words are written.
    const std::vector<std::pair<std::size_t, uint16_t>> words_given = {
        {0, 0}, {1, 0x1234}, {2, 0xFFFF}, {3, 0}};
    for (std::size_t p = 0; p < kPlanes; ++p) {
      const Plane& plane = picture->planes[p];
      EXPECT_TRUE(std::none_of(plane.begin(), plane.end(), [](uint16_t w) { return w == 0x5A5A; }))
          << c.name << ": plane " << p << " not fully written";
      if (static_cast<int>(p) < c.planes_complete) {
        EXPECT_EQ(plane[0], words_given[p].second) << c.name << ": plane " << p;
      }
    }
    auto oracle = new_picture();
    const FileDecodeResult expected = reference::decode_file(c.file, *oracle);
    EXPECT_EQ(result.error, expected.error);
    EXPECT_EQ(result.bytes_consumed, expected.bytes_consumed);
    EXPECT_EQ(*picture, *oracle) << c.name << ": fast and reference decoders differ";
    for (std::size_t misalign : {0, 1})
      EXPECT_TRUE(planes_agree_with_reference(path.path, c.file, misalign)) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(LoaderCases, TruncatedFileTest,
                         ::testing::Range<std::size_t>(0, truncated_cases().size()),
                         [](const auto& info) { return std::string(truncated_cases()[info.param].name); });

TEST(DecodeFile, OverflowingRecordKeepsLaterPlanesAligned) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    const Bytes file = qim_file({
        kZeroRun, 65535, 0x1111, 0x2222, kOnesRun, 3, 0x3333, kEndOfPlane,  // plane 0: gives 65541 words
        kOnesRun, 19200, kEndOfPlane,                                       // plane 1: all ones
        0x00F0, 0x0F00, kEndOfPlane,                                        // plane 2
        kOnesRun, 2, kEndOfPlane,                                           // plane 3
    });
    auto picture = new_picture();
    const FileDecodeResult result = decode_paths::decode_file(path.path, file, *picture);
    ASSERT_TRUE(result.ok()) << message(result.error);
    EXPECT_EQ(result.planes_complete, 4);
    EXPECT_EQ(result.overflowed_planes, 0b0001);
    EXPECT_TRUE(result.overflowed(0));
    EXPECT_FALSE(result.overflowed(1));
    EXPECT_EQ(result.bytes_consumed, file.size());
    EXPECT_EQ(picture->planes[0], *new_plane(0x0000));
    EXPECT_EQ(picture->planes[1], *new_plane(0xFFFF));
    auto plane2 = new_plane(0);
    (*plane2)[0] = 0x00F0;
    (*plane2)[1] = 0x0F00;
    EXPECT_EQ(picture->planes[2], *plane2);
    auto plane3 = new_plane(0);
    (*plane3)[0] = (*plane3)[1] = 0xFFFF;
    EXPECT_EQ(picture->planes[3], *plane3);
  }
}

// Random records of every shape, long enough for the decoder's 64-word windows: literal stretches of
// every length, runs short and long, counts that equal a marker value, records that overflow, files
// cut anywhere. The fast decoder must agree with the word-at-a-time reference on all of them.
TEST(DecodeFile, AgreesWithTheReferenceOnRandomRecords) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
      Words words;
      for (int p = 0; p < 4; ++p) {
        const std::size_t target = rng() % 3 == 0 ? 200 : 2000 + rng() % 20000;
        while (words.size() < target * (p + 1)) {
          switch (rng() % 4) {
            case 0:
            case 1: {  // a literal stretch, now and then with words next to the marker values
              const std::size_t length = 1 + rng() % (rng() % 4 == 0 ? 200 : 40);
              for (std::size_t k = 0; k < length; ++k) {
                uint16_t w = rng() % 8 == 0 ? static_cast<uint16_t>(kZeroRun - 3 + rng() % 7)
                                            : static_cast<uint16_t>(rng());
                if (rng() % 16 == 0) w = static_cast<uint16_t>(kEndOfPlane + 1);
                words.push_back(is_marker(w) ? static_cast<uint16_t>(w ^ kMarkerMendBit) : w);
              }
              break;
            }
            case 2: {  // a run; its count is small, large, or a marker value
              static const uint16_t kCounts[] = {0,  1,     2,     31,       32,       33,
                                                 64, 19200, 65535, kZeroRun, kOnesRun, kEndOfPlane};
              const uint16_t count = rng() % 2 == 0 ? static_cast<uint16_t>(rng() % 40) : kCounts[rng() % 12];
              words.insert(words.end(), {rng() % 2 == 0 ? kZeroRun : kOnesRun, count});
              break;
            }
            case 3:  // two markers in a row: the second is the first one's count
              words.insert(words.end(), {kOnesRun, kZeroRun, kEndOfPlane});
              break;
          }
        }
        words.push_back(kEndOfPlane);
      }
      Bytes file = qim_file(words);
      if (round % 3 == 1) file.resize(rng() % file.size());  // cut anywhere, even inside a word
      if (round % 5 == 2) file.push_back(0x3E);              // an odd byte at the end
      ASSERT_TRUE(decodes_as_reference(path.path, file)) << "round " << round;
      ASSERT_TRUE(planes_agree_with_reference(path.path, file, round % 7 == 3 ? 1 : 0)) << "round " << round;
    }
  }
}

// The decoder takes the input a chunk of 1024 words at a time, and a chunk's marker map 64 words a map
// word. A run marker on each side of a map word's or a chunk's end, its count in the next one (and that
// count equal to a marker value), a literal stretch that runs over the chunk's end, a run that reaches
// past the plane: each must read as the reference reads.
TEST(DecodeFile, AgreesWithTheReferenceAcrossChunkEnds) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    std::vector<std::size_t> leads;
    for (std::size_t lead = 56; lead < 72; ++lead) leads.push_back(lead);
    for (std::size_t lead = 1000; lead < 1040; ++lead) leads.push_back(lead);
    for (std::size_t lead : leads) {
      for (uint16_t count : {uint16_t{5}, uint16_t{40}, kZeroRun, kEndOfPlane, uint16_t{19000}}) {
        Words words;
        for (std::size_t k = 0; k < lead; ++k) words.push_back(static_cast<uint16_t>(0x1000 + k));
        words.insert(words.end(), {kOnesRun, count});
        for (std::size_t k = 0; k < 20; ++k) words.push_back(static_cast<uint16_t>(0x2000 + k));
        words.insert(words.end(), {kZeroRun, 3, 0x1234, kEndOfPlane});
        // Plane 1 is long, so that the chunks of plane 0 reach well past its end marker.
        for (std::size_t k = 0; k < 1500; ++k) words.push_back(static_cast<uint16_t>(0x3000 + k));
        words.insert(words.end(), {kEndOfPlane, kOnesRun, 7, kEndOfPlane, kEndOfPlane});
        const Bytes file = qim_file(words);
        ASSERT_TRUE(decodes_as_reference(path.path, file)) << "lead " << lead << " count " << count;
        ASSERT_TRUE(planes_agree_with_reference(path.path, file, 0)) << "lead " << lead << " count " << count;
      }
    }
  }
}

// Runs back to back with no literal between them: every other word is a run marker, so a 64-word window
// holds 32 of them (the most it can without two neighbouring ones), and the AVX-512 path lists every
// word number of the window. Each lead shifts the markers against the windows' ends.
TEST(DecodeFile, AgreesWithTheReferenceOnWindowsFullOfRuns) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    for (std::size_t lead = 0; lead < 4; ++lead) {
      Words words;
      for (std::size_t k = 0; k < lead; ++k) words.push_back(static_cast<uint16_t>(0x4000 + k));
      for (std::size_t k = 0; k < 3000; ++k) {
        words.insert(words.end(), {k % 3 == 0 ? kOnesRun : kZeroRun, static_cast<uint16_t>(k % 7)});
      }
      words.insert(words.end(), {0x1234, kEndOfPlane});
      for (std::size_t k = 0; k < 1500; ++k) words.push_back(static_cast<uint16_t>(0x3000 + k));
      words.insert(words.end(), {kEndOfPlane, kOnesRun, 7, kEndOfPlane, kEndOfPlane});
      const Bytes file = qim_file(words);
      ASSERT_TRUE(decodes_as_reference(path.path, file)) << "lead " << lead;
    }
  }
}

// The AVX2 decoder lists a window's run markers eight at a time whatever their number, then one by one;
// the AVX-512 one compresses the whole window. Windows holding from 1 to 32 markers (spaced evenly, each
// lead shifting them through every word of a 64-word window and so every offset of a 16-word block), the
// end marker right after them, and runs of the lengths where the steps change their stores (one block
// pair, pairs to the end, a library fill, past the plane's end): each must read as the reference reads.
TEST(DecodeFile, AgreesWithTheReferenceOnWindowsOfEveryMarkerCount) {
  struct Case {
    std::size_t markers;  // in each 64-word window
    std::vector<uint16_t> counts;
  };
  const std::vector<Case> cases = {
      {1, {0, 1, 33, 511, 512, 19200}},
      {7, {16, 17, 32}},
      {8, {2, 3}},
      {9, {5, 40, 600}},
      {16, {1, 2, 3}},
      {17, {0, 31, 32, 33}},
      {31, {1, 7}},
      {32, {2, 9}},
  };
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    for (const Case& c : cases) {
      for (std::size_t lead = 0; lead < 64; ++lead) {
        Words words;
        for (std::size_t k = 0; k < lead; ++k) words.push_back(static_cast<uint16_t>(0x4000 + k));
        const std::size_t gap = 64 / c.markers - 2;  // literals between a count and the next marker
        for (std::size_t k = 0; k < 20 * c.markers; ++k) {
          words.insert(words.end(), {k % 2 == 0 ? kZeroRun : kOnesRun, c.counts[k % c.counts.size()]});
          for (std::size_t g = 0; g < gap; ++g) words.push_back(static_cast<uint16_t>(0x5000 + g + k));
        }
        words.push_back(kEndOfPlane);
        for (std::size_t k = 0; k < 1500; ++k) words.push_back(static_cast<uint16_t>(0x3000 + k));
        words.insert(words.end(), {kEndOfPlane, kOnesRun, 7, kEndOfPlane, kEndOfPlane});
        const Bytes file = qim_file(words);
        ASSERT_TRUE(decodes_as_reference(path.path, file)) << c.markers << " markers, lead " << lead;
      }
    }
  }
}

// ---- Round trips ----

// A plane of random stretches: runs of 0x0000 and 0xFFFF of 1 to 40 words, and literal stretches.
void run_soup(Plane& plane, std::mt19937& rng) {
  std::size_t j = 0;
  while (j < kPlaneWords) {
    const std::size_t len = std::min<std::size_t>(kPlaneWords - j, 1 + rng() % 40);
    const unsigned kind = rng() % 3;
    for (std::size_t k = 0; k < len; ++k, ++j) {
      plane[j] = kind == 0 ? 0x0000 : kind == 1 ? 0xFFFF : mend_marker_word(static_cast<uint16_t>(rng()));
    }
  }
}

TEST(RoundTrip, SyntheticPicturesComeBackExactly) {
  for (const DecodePathCase& path : decoder_paths_on_host()) {
    SCOPED_TRACE(path.name);
    for (TestPictureKind kind :
         {TestPictureKind::kFlat, TestPictureKind::kDithered, TestPictureKind::kNoise}) {
      for (uint64_t seed = 0; seed < 4; ++seed) {
        const auto picture = std::make_unique<Picture>(make_test_picture(kind, seed));
        const EncodedFile file = encode_file(*picture);
        EXPECT_EQ(file.markers_changed, 0u);
        auto decoded = new_picture();
        const FileDecodeResult result = decode_paths::decode_file(path.path, file.bytes, *decoded);
        ASSERT_TRUE(result.ok()) << to_string(kind) << " seed " << seed << ": " << message(result.error);
        EXPECT_EQ(result.bytes_consumed, file.bytes.size());
        EXPECT_EQ(*decoded, *picture) << to_string(kind) << " seed " << seed;
        for (const Plane& plane : picture->planes) {
          ASSERT_EQ(encode(plane), reference_encode(plane)) << to_string(kind) << " seed " << seed;
        }
      }
    }
  }
}

TEST(RoundTrip, RunSoupPlanesMatchTheReferenceEncoder) {
  std::mt19937 rng(1234);
  auto plane = new_plane(0);
  auto decoded = new_plane(0);
  for (int round = 0; round < 200; ++round) {
    run_soup(*plane, rng);
    if (round % 7 == 0) (*plane)[0] = 0xFFFF;
    if (round % 5 == 0) (*plane)[kPlaneWords - 1] = 0xFFFF;
    const Words code = encode(*plane);
    ASSERT_EQ(code, reference_encode(*plane)) << "round " << round;
    ASSERT_TRUE(decode_plane_record(code, *decoded).ok());
    ASSERT_EQ(*decoded, *plane) << "round " << round << ": " << first_difference(*decoded, *plane);
  }
}

TEST(RoundTrip, TestPicturesAreDeterministic) {
  const auto a = std::make_unique<Picture>(make_test_picture(TestPictureKind::kDithered, 7));
  const auto b = std::make_unique<Picture>(make_test_picture(TestPictureKind::kDithered, 7));
  const auto c = std::make_unique<Picture>(make_test_picture(TestPictureKind::kDithered, 8));
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

// ---- Every encoder path ----
//
// encode_plane takes the widest path the host has; each path the host can run is held to the reference
// here, with planes aimed at the wide paths' edges: their 32-word blocks, 64-bit map words and 512-word
// steps, the block that holds the trailing run's start, and the words around a run that decide its code.

constexpr uint16_t kZeroWord = 0x0000;
constexpr uint16_t kOnesWord = 0xFFFF;

class EncodePathTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!encode_paths::runs_on_host(GetParam())) {
      GTEST_SKIP() << "the " << to_string(GetParam()) << " path does not run on this host";
    }
  }

  // The path's record for the plane, which must be the reference's, word for word and in markers
  // changed, and decode to the plane with its marker values mended.
  ::testing::AssertionResult codes_like_reference(const Plane& plane) const {
    Words fast(kMaxPlaneCodeWords), slow(kMaxPlaneCodeWords);
    const EncodeResult a = encode_paths::encode_plane(GetParam(), plane, fast);
    const EncodeResult b = reference::encode_plane(plane, slow);
    if (!a.ok()) return ::testing::AssertionFailure() << message(a.error);
    fast.resize(a.words);
    slow.resize(b.words);
    if (fast != slow) {
      const auto diff = std::mismatch(fast.begin(), fast.end(), slow.begin(), slow.end());
      const auto at = static_cast<std::size_t>(diff.first - fast.begin());
      return ::testing::AssertionFailure()
             << a.words << " words against " << b.words << ", first difference at " << at << ": "
             << (at < fast.size() ? fast[at] : 0) << " for " << (at < slow.size() ? slow[at] : 0);
    }
    if (a.markers_changed != b.markers_changed) {
      return ::testing::AssertionFailure()
             << a.markers_changed << " markers changed, not " << b.markers_changed;
    }
    auto decoded = new_plane(0x5A5A);
    if (!decode_plane_record(fast, *decoded).ok()) return ::testing::AssertionFailure() << "does not decode";
    auto mended = std::make_unique<Plane>();
    std::transform(plane.begin(), plane.end(), mended->begin(), mend_marker_word);
    if (*decoded != *mended) return ::testing::AssertionFailure() << first_difference(*decoded, *mended);
    return ::testing::AssertionSuccess();
  }
};

// A plain literal, never a run word nor a marker value, different from its neighbours.
uint16_t literal_at(std::size_t j) {
  return static_cast<uint16_t>(0x1000 + j % 0x1000);
}

TEST_P(EncodePathTest, WritesTheSaversRecords) {
  for (const EncodeCase& c : encode_cases()) {
    auto plane = new_plane(0);
    c.make(*plane);
    EXPECT_TRUE(codes_like_reference(*plane)) << c.name;
  }
}

// Runs of each length, each begun after a literal or after the other run word (then the run's first word
// is a literal), repeated with an odd period so that they start at every offset of a block and of a map
// word.
TEST_P(EncodePathTest, RunsOfEveryLengthAtEveryOffset) {
  const std::size_t lengths[] = {1,  2,  3,  4,  5,  6,   30,  31,  32,  33,  34,  63,   64,   65,
                                 66, 67, 95, 96, 97, 255, 510, 511, 512, 513, 514, 1023, 1025, 4097};
  auto plane = new_plane(0);
  for (const std::size_t length : lengths) {
    for (const bool after_run_word : {false, true}) {
      for (const uint16_t value : {kZeroWord, kOnesWord}) {
        const std::size_t period = length + 2 + (length % 2 == 0 ? 1 : 0);
        for (std::size_t j = 0; j < kPlaneWords; ++j) {
          const std::size_t k = j % period;
          (*plane)[j] = k == 0        ? (after_run_word ? static_cast<uint16_t>(~value) : literal_at(j))
                        : k <= length ? value
                                      : literal_at(j);
        }
        EXPECT_TRUE(codes_like_reference(*plane))
            << "runs of " << length << (after_run_word ? " after the other run word" : " after a literal")
            << ", value " << value;
      }
    }
  }
}

// Runs of the two values back to back: each ends the other, so each counts from its second word.
TEST_P(EncodePathTest, RunsOfBothValuesBackToBack) {
  auto plane = new_plane(0);
  for (const std::size_t length : {2, 3, 4, 31, 32, 33, 64, 65, 511, 512, 513}) {
    for (std::size_t j = 0; j < kPlaneWords; ++j) (*plane)[j] = (j / length) % 2 == 0 ? kZeroWord : kOnesWord;
    (*plane)[kPlaneWords - 1] = literal_at(0);  // no trailing run: every run is coded by the same rule
    EXPECT_TRUE(codes_like_reference(*plane)) << "runs of " << length;
  }
}

// The run that reaches the last word starts at t; the word before it a literal, the other run word, or
// the end of a run of the other value.
TEST_P(EncodePathTest, TrailingRunFromEveryOffset) {
  const std::size_t starts[] = {0,     1,     2,     3,     4,     31,    32,    33,    63,    64,
                                65,    66,    511,   512,   513,   514,   1000,  9599,  9600,  19135,
                                19136, 19137, 19167, 19168, 19169, 19170, 19196, 19197, 19198, 19199};
  auto plane = new_plane(0);
  for (const std::size_t t : starts) {
    for (const uint16_t value : {kZeroWord, kOnesWord}) {
      for (const std::size_t before : {0, 1, 2, 5}) {  // words of the other run value just before t
        for (std::size_t j = 0; j < kPlaneWords; ++j) {
          (*plane)[j] = j >= t ? value : t - j <= before ? static_cast<uint16_t>(~value) : literal_at(j);
        }
        EXPECT_TRUE(codes_like_reference(*plane))
            << "trailing " << value << " from " << t << " after " << before << " of the other value";
      }
    }
  }
}

// Single runs of most of the plane that end before it does: counts up to 19198, with the marker at
// every offset of a block.
TEST_P(EncodePathTest, LongRunsBeforeTheLastWord) {
  auto plane = new_plane(0);
  for (const std::size_t length : {8191, 16383, 16384, 16385, 19000, 19197, 19198}) {
    for (const std::size_t start : {0, 1, 17, 31}) {
      if (start + length >= kPlaneWords) continue;
      for (const uint16_t value : {kZeroWord, kOnesWord}) {
        for (std::size_t j = 0; j < kPlaneWords; ++j) {
          (*plane)[j] = j >= start && j < start + length ? value : literal_at(j);
        }
        EXPECT_TRUE(codes_like_reference(*plane))
            << "run of " << length << " from " << start << ", value " << value;
      }
    }
  }
}

// A short run among literals in the plane's last window, at every offset: its count is among the last
// code words, where the wide paths' 16-word steps over the code reach past the plane.
TEST_P(EncodePathTest, RunsAmongTheLastCodeWords) {
  auto plane = new_plane(0);
  for (const std::size_t length : {3, 4, 5, 9}) {
    for (std::size_t start = 19100; start + length < kPlaneWords; ++start) {
      for (const uint16_t value : {kZeroWord, kOnesWord}) {
        for (std::size_t j = 0; j < kPlaneWords; ++j) {
          (*plane)[j] = j >= start && j < start + length ? value : literal_at(j);
        }
        ASSERT_TRUE(codes_like_reference(*plane))
            << "run of " << length << " from " << start << ", value " << value;
      }
    }
  }
}

// Marker values next to runs, at the edges of blocks and of the plane, and a plane of nothing else.
TEST_P(EncodePathTest, MendsMarkerValuesAnywhere) {
  const uint16_t markers[] = {kEndOfPlane, kZeroRun, kOnesRun};
  auto plane = new_plane(0);
  for (std::size_t m = 0; m < 3; ++m) {
    std::mt19937 rng(static_cast<unsigned>(m));
    run_soup(*plane, rng);
    for (const std::size_t j : {0, 1, 31, 32, 33, 63, 64, 511, 512, 513, 5000, 19167, 19168, 19199}) {
      (*plane)[j] = markers[(j + m) % 3];
    }
    EXPECT_TRUE(codes_like_reference(*plane)) << "soup " << m;
  }
  for (const uint16_t marker : markers) {
    plane->fill(marker);
    EXPECT_TRUE(codes_like_reference(*plane)) << "all " << marker;
  }
  // One marker value in an otherwise plain plane: the wide paths look for them before coding.
  for (const std::size_t j : {0, 17, 600, 19199}) {
    for (std::size_t k = 0; k < kPlaneWords; ++k) (*plane)[k] = k % 50 < 20 ? kOnesWord : literal_at(k);
    (*plane)[j] = kZeroRun;
    EXPECT_TRUE(codes_like_reference(*plane)) << "one marker at " << j;
  }
}

// Random planes: stretches of 0x0000, 0xFFFF, literals and marker values, some short, some long.
TEST_P(EncodePathTest, RandomPlanesLikeReference) {
  std::mt19937 rng(4321);
  auto plane = new_plane(0);
  for (int round = 0; round < 300; ++round) {
    const std::size_t longest = round % 3 == 0 ? 8 : round % 3 == 1 ? 70 : 900;
    std::size_t j = 0;
    while (j < kPlaneWords) {
      const std::size_t length = std::min<std::size_t>(kPlaneWords - j, 1 + rng() % longest);
      const unsigned kind = rng() % 8;
      for (std::size_t k = 0; k < length; ++k, ++j) {
        (*plane)[j] = kind < 3   ? kZeroWord
                      : kind < 6 ? kOnesWord
                      : kind < 7 ? static_cast<uint16_t>(rng())
                                 : (rng() % 16 == 0 ? kEndOfPlane : static_cast<uint16_t>(rng()));
      }
    }
    ASSERT_TRUE(codes_like_reference(*plane)) << "round " << round;
  }
}

// Literal planes with a few short runs: the wide paths take such planes window by window with a test for
// windows of no run words first, so the runs sit at a window's edges, where that test meets the next
// window's run or the count of the window before's.
TEST_P(EncodePathTest, FewRunsAmongLiteralsAtWindowEdges) {
  auto plane = new_plane(0);
  for (const std::size_t length : {1, 2, 3, 4, 5, 66}) {
    for (const std::size_t start : {0, 1, 60, 61, 62, 63, 64, 65, 127, 19070, 19133, 19134, 19135}) {
      for (const uint16_t value : {kZeroWord, kOnesWord}) {
        for (std::size_t j = 0; j < kPlaneWords; ++j) {
          (*plane)[j] = j >= start && j < start + length ? value : literal_at(j);
        }
        (*plane)[(start + 640) % kPlaneWords] =
            static_cast<uint16_t>(~value);  // a lone run word in another window
        EXPECT_TRUE(codes_like_reference(*plane))
            << "run of " << length << " from " << start << ", value " << value;
      }
    }
  }
}

// Plain planes (literals only) with a few runs and marker values: the AVX2 and AVX-512 encoders take such
// planes in one fused pass when at most kAvx2SampleMostFlagged of their sampled windows hold one, else in
// their passes over the maps; the cases sit on both sides of that line, with runs across window edges, at
// the plane's end and marker values among literals.
struct PlainCase {
  const char* name;
  std::function<void(Plane&)> change;
  bool fused;  // the AVX2 and AVX-512 encoders' choice, by their sample
};

std::vector<PlainCase> plain_cases() {
  using encode_detail::kAvx2SampleMostFlagged;
  using encode_detail::kAvx2SampleStride;
  const auto run = [](Plane& p, std::size_t start, std::size_t length, uint16_t value) {
    std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(start), length, value);
  };
  const auto sampled = [](std::size_t i) { return 64 * kAvx2SampleStride * i; };  // first word of sample i
  const std::size_t unsampled = 64 * 5;                                           // window 5 is not sampled
  return {
      {"literals only", [](Plane&) {}, true},
      {"a run across an unsampled window's end", [&](Plane& p) { run(p, unsampled + 62, 3, kZeroWord); },
       true},
      {"runs across an unsampled window's start and end",
       [&](Plane& p) {
         run(p, unsampled - 2, 5, kOnesWord);
         run(p, unsampled + 61, 4, kZeroWord);
         run(p, unsampled + 65, 3, kOnesWord);  // after the other run word: its first word is a literal
       },
       true},
      {"a run in the first word", [&](Plane& p) { run(p, 0, 3, kOnesWord); }, true},
      {"a run ending at the word before the last", [&](Plane& p) { run(p, kPlaneWords - 4, 3, kZeroWord); },
       true},
      {"a run of 2 at the plane's end", [&](Plane& p) { run(p, kPlaneWords - 2, 2, kOnesWord); }, true},
      {"a trailing run from the last window's start",
       [&](Plane& p) { run(p, kPlaneWords - 64, 64, kOnesWord); }, true},
      {"a trailing run after the other run word",
       [&](Plane& p) {
         p[kPlaneWords - 41] = kOnesWord;
         run(p, kPlaneWords - 40, 40, kZeroWord);
       },
       true},
      {"a trailing run from the last sampled window's end",
       [&](Plane& p) { run(p, sampled(15) + 64, kPlaneWords - sampled(15) - 64, kZeroWord); }, true},
      {"a trailing run from inside the last sampled window",
       [&](Plane& p) { run(p, sampled(15) + 63, kPlaneWords - sampled(15) - 63, kZeroWord); }, false},
      {"marker values among literals",
       [&](Plane& p) {
         p[0] = kZeroRun;
         p[unsampled + 63] = kOnesRun;
         p[unsampled + 64] = kEndOfPlane;
         p[5000] = kEndOfPlane;
         p[kPlaneWords - 1] = kOnesRun;
       },
       true},
      {"words next to the marker values among literals",  // the fused pass's test takes 0x270E too
       [&](Plane& p) {
         p[sampled(1) + 5] = 0x270E;
         p[unsampled + 1] = 0x270E;
         p[unsampled + 2] = 0x2710;
         p[unsampled + 64] = 0x3E87;
         p[unsampled + 130] = 0x3E8A;
         p[kPlaneWords - 1] = 0x270E;
       },
       true},
      {"a marker value next to a run across a window edge",
       [&](Plane& p) {
         run(p, unsampled + 63, 3, kZeroWord);
         p[unsampled + 62] = kZeroRun;
         p[unsampled + 66] = kOnesRun;
       },
       true},
      {"runs across the ends of as many sampled windows as the fused pass takes",
       [&](Plane& p) {
         for (std::size_t i = 0; i < kAvx2SampleMostFlagged; ++i)
           run(p, sampled(3 * i + 1) + 62, 3, kOnesWord);
       },
       true},
      {"runs across the ends of one sampled window more",
       [&](Plane& p) {
         for (std::size_t i = 0; i <= kAvx2SampleMostFlagged; ++i)
           run(p, sampled(3 * i + 1) + 62, 3, kOnesWord);
       },
       false},
      {"runs ending just before more sampled windows than that",
       [&](Plane& p) {
         for (std::size_t i = 1; i <= kAvx2SampleMostFlagged + 3; ++i) run(p, sampled(i) - 3, 3, kZeroWord);
       },
       true},
      {"runs and a marker value in one sampled window more",
       [&](Plane& p) {
         for (std::size_t i = 0; i < kAvx2SampleMostFlagged; ++i)
           run(p, sampled(3 * i + 1) + 62, 3, kOnesWord);
         p[sampled(15) + 63] = kEndOfPlane;
       },
       false},
      {"lone run words in one sampled window more",
       [&](Plane& p) {
         for (std::size_t i = 0; i <= kAvx2SampleMostFlagged; ++i) p[sampled(2 * i)] = kZeroWord;
       },
       false},
  };
}

// The AVX2 and AVX-512 encoders' choice for the plane, by their rule: at most kAvx2SampleMostFlagged sampled
// windows with a run word or a marker value, the trailing run's start t at or past the last one's end.
bool takes_fused_pass(const Plane& p) {
  using namespace encode_detail;
  const uint16_t last = p[kPlaneWords - 1];
  std::size_t t = kPlaneWords;
  if (last == kZeroWord || last == kOnesWord) {
    while (t > 0 && p[t - 1] == last) --t;
  }
  if (t < 64 * (kAvx2SampleStride * (kAvx2SampleWindows - 1) + 1)) return false;
  std::size_t flagged = 0;
  for (std::size_t i = 0; i < kAvx2SampleWindows; ++i) {
    const auto first = p.begin() + static_cast<std::ptrdiff_t>(64 * kAvx2SampleStride * i);
    flagged += std::any_of(first, first + 64, [](uint16_t word) {
      return word == kZeroWord || word == kOnesWord || is_marker(word);
    });
  }
  return flagged <= kAvx2SampleMostFlagged;
}

TEST_P(EncodePathTest, PlainPlanesWithAFewRunsAndMarkers) {
  auto plane = new_plane(0);
  for (const PlainCase& c : plain_cases()) {
    for (std::size_t j = 0; j < kPlaneWords; ++j) (*plane)[j] = literal_at(j);
    c.change(*plane);
    EXPECT_EQ(takes_fused_pass(*plane), c.fused) << c.name;
    EXPECT_TRUE(codes_like_reference(*plane)) << c.name;
  }
}

// Literal planes with runs of 1 to 70 words and marker values at random, from none to many: most take
// the fused pass, with its windows of runs anywhere, next to each other and to copied windows.
TEST_P(EncodePathTest, RandomPlainPlanesLikeReference) {
  std::mt19937 rng(2468);
  auto plane = new_plane(0);
  for (int round = 0; round < 200; ++round) {
    for (std::size_t j = 0; j < kPlaneWords; ++j) (*plane)[j] = literal_at(j + round);
    const std::size_t runs = rng() % 60;
    for (std::size_t r = 0; r < runs; ++r) {
      const std::size_t start = rng() % kPlaneWords;
      const std::size_t length =
          std::min<std::size_t>(kPlaneWords - start, 1 + rng() % (r % 4 == 0 ? 70 : 5));
      const uint16_t value = rng() % 2 == 0 ? kZeroWord : kOnesWord;
      std::fill_n(plane->begin() + static_cast<std::ptrdiff_t>(start), length, value);
    }
    const uint16_t markers[] = {kZeroRun, kOnesRun, kEndOfPlane};
    for (std::size_t m = rng() % 8; m > 0; --m) (*plane)[rng() % kPlaneWords] = markers[rng() % 3];
    ASSERT_TRUE(codes_like_reference(*plane)) << "round " << round << ", " << runs << " runs";
  }
}

TEST_P(EncodePathTest, SyntheticPicturesLikeReference) {
  for (TestPictureKind kind : {TestPictureKind::kFlat, TestPictureKind::kDithered, TestPictureKind::kNoise}) {
    for (uint64_t seed = 0; seed < 3; ++seed) {
      const auto picture = std::make_unique<Picture>(make_test_picture(kind, seed));
      for (std::size_t p = 0; p < kPlanes; ++p) {
        EXPECT_TRUE(codes_like_reference(picture->planes[p]))
            << to_string(kind) << " seed " << seed << " plane " << p;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, EncodePathTest, ::testing::ValuesIn(kAllPaths),
                         [](const auto& info) { return std::string(to_string(info.param)); });

TEST(EncodePaths, TheChosenPathRunsHereAndIsTheWidestUnlessTheSettingLowersIt) {
  const Path chosen = encode_paths::chosen_path();
  EXPECT_TRUE(encode_paths::runs_on_host(chosen));
  if (std::getenv("QIM_CPU_PATH") != nullptr) return;  // host_cpu_test holds the lowered path
  for (const Path path : kAllPaths) {
    if (path > chosen) {
      EXPECT_FALSE(encode_paths::runs_on_host(path)) << to_string(path);
    }
  }
}

// ---- The marker mend ----

TEST(MarkerMend, MarkerWordsComeBackWithBit1Flipped) {
  auto picture = std::make_unique<Picture>(make_test_picture(TestPictureKind::kDithered, 3));
  struct Placed {
    std::size_t plane, word;
    uint16_t value;
  };
  // First and last words, neighbours of each other, and right after a run (where the word ends the run).
  std::vector<Placed> placed = {
      {0, 0, kEndOfPlane},  {0, 1, kZeroRun},       {0, 2, kOnesRun},       {1, 500, kZeroRun},
      {2, 19199, kOnesRun}, {3, 7000, kEndOfPlane}, {3, 7001, kEndOfPlane},
  };
  Plane& plane2 = picture->planes[2];
  std::fill(plane2.begin() + 100, plane2.begin() + 110, uint16_t{0xFFFF});
  placed.push_back({2, 110, kEndOfPlane});
  std::fill(plane2.begin() + 200, plane2.begin() + 201, uint16_t{0x0000});
  placed.push_back({2, 201, kZeroRun});
  for (const Placed& p : placed) picture->planes[p.plane][p.word] = p.value;

  const EncodedFile file = encode_file(*picture);
  EXPECT_EQ(file.markers_changed, placed.size());
  auto decoded = new_picture();
  const FileDecodeResult result = decode_file(file.bytes, *decoded);
  ASSERT_TRUE(result.ok()) << message(result.error);
  EXPECT_EQ(result.bytes_consumed, file.bytes.size()) << "a marker word slipped through unmended";
  auto expected = std::make_unique<Picture>(*picture);
  for (const Placed& p : placed) expected->planes[p.plane][p.word] ^= kMarkerMendBit;
  EXPECT_EQ(*decoded, *expected);
  for (std::size_t p = 0; p < kPlanes; ++p) {
    std::size_t changed = 0;
    EXPECT_EQ(encode(picture->planes[p], &changed), reference_encode(picture->planes[p])) << "plane " << p;
    EXPECT_EQ(changed, static_cast<std::size_t>(std::count_if(
                           placed.begin(), placed.end(), [&](const Placed& x) { return x.plane == p; })));
  }
}

TEST(MarkerMend, FlippedValues) {
  EXPECT_EQ(mend_marker_word(9999), 9997);
  EXPECT_EQ(mend_marker_word(16008), 16010);
  EXPECT_EQ(mend_marker_word(16009), 16011);
  EXPECT_EQ(mend_marker_word(9997), 9997);
  EXPECT_EQ(mend_marker_word(0x0000), 0x0000);
  EXPECT_EQ(mend_marker_word(0xFFFF), 0xFFFF);
}

// ---- Helpers ----

TEST(Errors, HaveDistinctNamesAndMessages) {
  const std::vector<Error> all = {Error::None, Error::TruncatedPalette, Error::TruncatedPlaneRecord,
                                  Error::RunMarkerWithoutCount, Error::CodeBufferTooSmall};
  for (Error a : all) {
    EXPECT_FALSE(message(a).empty());
    for (Error b : all) {
      if (a != b) {
        EXPECT_NE(to_string(a), to_string(b));
      }
    }
  }
  EXPECT_EQ(to_string(Error::RunMarkerWithoutCount), "run-marker-without-count");
}

TEST(StoreWordsLe, WritesLowByteFirstAndOnlyWhatFits) {
  const Words words = {0x1234, 0xABCD, 0x0F27};
  Bytes bytes(5, 0xEE);
  EXPECT_EQ(store_words_le(words, bytes), 4u);
  EXPECT_EQ(bytes, (Bytes{0x34, 0x12, 0xCD, 0xAB, 0xEE}));
  EXPECT_EQ(store_words_le(words, std::span<uint8_t>()), 0u);
}

TEST(PlaneBytes, WordJIsBytes2jLowAnd2jPlus1High) {
  auto plane = new_plane(0);
  (*plane)[0] = 0x1234;
  (*plane)[19199] = 0xABCD;
  Bytes bytes(kPlaneBytes);
  plane_to_bytes(*plane, std::span<uint8_t, kPlaneBytes>(bytes.data(), kPlaneBytes));
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[38398], 0xCD);
  EXPECT_EQ(bytes[38399], 0xAB);
  auto back = new_plane(0x5A5A);
  plane_from_bytes(std::span<const uint8_t, kPlaneBytes>(bytes.data(), kPlaneBytes), *back);
  EXPECT_EQ(*back, *plane);
}

}  // namespace

namespace encode_paths {
// For gtest's messages: the path's name rather than its byte.
void PrintTo(Path path, std::ostream* os) {
  *os << to_string(path);
}
}  // namespace encode_paths

}  // namespace qim::codec
