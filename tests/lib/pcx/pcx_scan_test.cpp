// The PCX scanner: fed the picture data whole, split at every byte, or in chunks of a few bytes (PCXLOAD
// feeds it one byte at a time), it reports the same draws and plane lines, the end of the file
// included; and what it draws is what the decoder's fast lines draw from the whole file.
#include "lib/pcx/pcx_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "lib/pcx/pcx_decode.h"
#include "tests/support/pcx_test_files.h"

namespace qim::pcx {
namespace {

using Bytes = std::vector<uint8_t>;

struct Event {
  char kind = ' ';  // 'D' draw, 'N' next line
  uint32_t offset = 0;
  uint32_t count = 0;
  uint8_t value = 0;
  int plane = 0;

  friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  if (e.kind == 'N') return os << "next_line(" << e.plane << ")";
  return os << "draw(" << e.offset << ", " << e.count << ", " << int{e.value} << ")";
}

Event draw(uint32_t offset, uint32_t count, uint8_t value) {
  return {'D', offset, count, value, 0};
}
Event next_line(int plane) {
  return {'N', 0, 0, 0, plane};
}

// Records the reports and draws them into four 64 KiB planes, a byte at a time through the segment.
struct RecordingSink {
  std::vector<Event> events;
  std::vector<uint8_t> video = std::vector<uint8_t>(kPlaneCount * kVideoPlaneBytes, 0);
  int plane = 0;

  void draw(uint16_t offset, uint32_t count, uint8_t value) {
    EXPECT_TRUE(count >= 1 && count <= kMaxRun) << "count " << count;
    EXPECT_NE(value, 0) << "a zero drawn";
    for (uint32_t k = 0; k < count; ++k) video[plane * kVideoPlaneBytes + ((offset + k) & 0xFFFF)] = value;
    events.push_back(::qim::pcx::draw(offset, count, value));
  }
  void next_line(int p) {
    plane = p;
    events.push_back(::qim::pcx::next_line(p));
  }
};

// The data fed in pieces, the first `split` bytes, then chunks of `chunk` bytes (0: the rest at once),
// and the end of the file.
RecordingSink scan(const Bytes& data, std::size_t split, std::size_t chunk, LineCursor start = {}) {
  RecordingSink sink;
  sink.plane = start.plane;
  Scanner scanner(start);
  const std::span<const uint8_t> all(data);
  scanner.feed(all.first(split), sink);
  for (std::size_t at = split; at < data.size();) {
    const std::size_t n = chunk == 0 ? data.size() - at : std::min(chunk, data.size() - at);
    scanner.feed(all.subspan(at, n), sink);
    at += n;
  }
  scanner.finish(sink);
  return sink;
}

struct ScanCase {
  const char* name;
  LineCursor start;
  Bytes data;  // picture data: what follows the header
  std::vector<Event> events;
};

const std::vector<ScanCase>& scan_cases() {
  static const std::vector<ScanCase> cases = {
      // 0xC0 is a literal; a zero byte is not drawn but takes its place.
      {"literal_bytes", {}, {0x01, 0xC0, 0x00, 0x7F}, {draw(0, 1, 0x01), draw(1, 1, 0xC0), draw(3, 1, 0x7F)}},
      {"runs", {}, {0xC5, 0xAA, 0xC1, 0x00, 0xFF, 0xC3}, {draw(0, 5, 0xAA), draw(6, 63, 0xC3)}},
      // 63 + 18 bytes: the run's last byte starts the line of plane 1.
      {"run_across_the_line_end",
       {},
       {0xFF, 0x11, 0xD2, 0x22},
       {draw(0, 63, 0x11), draw(63, 17, 0x22), next_line(1), draw(0, 1, 0x22)}},
      {"zero_runs_move_on", {}, {0xFF, 0x00, 0xD1, 0x00, 0x05}, {next_line(1), draw(0, 1, 0x05)}},
      // Four plane lines of 48 + 32 zeros, then row 1.
      {"four_plane_lines_then_row_1",
       {},
       {0xF0, 0, 0xE0, 0, 0xF0, 0, 0xE0, 0, 0xF0, 0, 0xE0, 0, 0xF0, 0, 0xE0, 0, 0x09},
       {next_line(1), next_line(2), next_line(3), next_line(0), draw(80, 1, 0x09)}},
      // The file ends after a run byte: its value reads as 0, and the 17 bytes still end the line.
      {"run_byte_last", {}, {0xFF, 0x00, 0xD1}, {next_line(1)}},
      // The file ends at byte 79: the read that finds nothing is a zero byte there.
      {"end_of_file_at_the_last_byte_of_a_line", {}, {0xFF, 0x00, 0xD0, 0x00}, {next_line(1)}},
      {"empty", {}, {}, {}},
      // Row 819 starts at offset 65520: a run from column 10 wraps past FFFFh to the start of the plane.
      {"run_through_the_end_of_the_segment",
       {.column = 10, .plane = 2, .row = 819},
       {0xCA, 0x33, 0x44},
       {draw(65530, 10, 0x33), draw(4, 1, 0x44)}},
  };
  return cases;
}

class PcxScannerTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PcxScannerTest, ReportsTheSameWhereverTheInputIsCut) {
  const ScanCase& c = scan_cases()[GetParam()];
  EXPECT_EQ(scan(c.data, c.data.size(), 0, c.start).events, c.events) << c.name;
  for (std::size_t split = 0; split <= c.data.size(); ++split) {
    EXPECT_EQ(scan(c.data, split, 0, c.start).events, c.events) << c.name << ", split at byte " << split;
  }
  for (std::size_t chunk : {1, 2, 3, 7}) {
    EXPECT_EQ(scan(c.data, 0, chunk, c.start).events, c.events) << c.name << ", chunks of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(PictureData, PcxScannerTest, ::testing::Range<std::size_t>(0, scan_cases().size()),
                         [](const auto& info) { return std::string(scan_cases()[info.param].name); });

// Random picture data, long runs and short, some files long enough to pass row 819 and wrap through the
// segment, fed in random chunks: the planes drawn are the fast decoder's for the whole file.
TEST(PcxScanner, DrawsWhatTheDecoderDrawsInRandomChunks) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    Bytes data(round == 0 ? 24000 : rng() % 2 == 0 ? 1 + rng() % 3000 : 20000 + rng() % 40000);
    // In 8, how many bytes are run bytes; round 0 is all runs of 63, 2362 rows through the segment.
    const unsigned runs = round == 0 ? 8 : 1 + rng() % 7;
    for (uint8_t& b : data) {
      b = rng() % 8 < runs ? static_cast<uint8_t>(round == 0 ? 0xFF : 0xC1 + rng() % 63)
                           : static_cast<uint8_t>(rng() % 0xC1);
    }
    const std::size_t chunk = 1 + rng() % 50;
    const RecordingSink sink = scan(data, rng() % (data.size() + 1), chunk);
    const Picture want = decode(pcx_files::concat(pcx_files::pcx_header(), data));
    ASSERT_TRUE(sink.video == want.video)
        << "round " << round << ", " << data.size() << " bytes in chunks of " << chunk;
  }
}

}  // namespace
}  // namespace qim::pcx
