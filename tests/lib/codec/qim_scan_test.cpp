// The QIM record scanner against the whole-buffer decoders: fed the records whole, split at every byte,
// or in chunks of a few bytes, it reports the same plane contents in the same order, and the planes it
// describes, its error at the end, its overflow bits and the bytes it took are what the reference coder
// makes of the same file.
#include "lib/codec/qim_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "lib/codec/qim_codec.h"

namespace qim::codec {
namespace {

using Words = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

Bytes le_bytes(const Words& words) {
  Bytes bytes(2 * words.size());
  store_words_le(words, bytes);
  return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Event {
  char kind = ' ';  // 'L' literals, 'R' run, 'E' end of plane
  std::size_t plane = 0;
  std::size_t at = 0;
  std::size_t count = 0;  // words: literals or run
  uint16_t word = 0;      // the run's word
  Bytes bytes;            // the literals

  friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << e.kind << "(plane " << e.plane << " at " << e.at << " count " << e.count;
  if (e.kind == 'R') os << " word " << e.word;
  return os << ")";
}

// Records every report, and the four planes they describe. Literals that continue the previous report
// are joined to it: where a feed ends inside a stretch is the caller's business, not the plane's.
struct RecordingSink {
  std::vector<Event> events;
  std::unique_ptr<Picture> picture = std::make_unique<Picture>();
  std::size_t plane = 0;

  void literals(std::size_t at, std::span<const uint8_t> bytes) {
    ASSERT_EQ(bytes.size() % 2, 0u);
    ASSERT_LE(at + bytes.size() / 2, kPlaneWords) << "literals past the plane";
    for (std::size_t k = 0; k < bytes.size() / 2; ++k) {
      picture->planes[plane][at + k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    }
    if (!events.empty() && events.back().kind == 'L' && events.back().at + events.back().count == at) {
      events.back().count += bytes.size() / 2;
      events.back().bytes.insert(events.back().bytes.end(), bytes.begin(), bytes.end());
      return;
    }
    events.push_back({'L', plane, at, bytes.size() / 2, 0, Bytes(bytes.begin(), bytes.end())});
  }
  void run(std::size_t at, std::size_t count, uint16_t word) {
    ASSERT_LE(at + count, kPlaneWords) << "a run past the plane";
    std::fill_n(picture->planes[plane].begin() + at, count, word);
    events.push_back({'R', plane, at, count, word, {}});
  }
  void end_of_plane(std::size_t p, std::size_t at) {
    ASSERT_EQ(p, plane);
    std::fill(picture->planes[plane].begin() + at, picture->planes[plane].end(), uint16_t{0});
    events.push_back({'E', p, at, 0, 0, {}});
    ++plane;
  }
};

struct Scan {
  RecordingSink sink;
  Error error = Error::None;
  int planes_complete = 0;
  uint8_t overflowed_planes = 0;
  std::size_t taken = 0;
};

// The records fed in pieces: the first `split` bytes, then chunks of `chunk` bytes (0: the rest at once).
std::unique_ptr<Scan> scan(const Bytes& records, std::size_t split, std::size_t chunk) {
  auto s = std::make_unique<Scan>();
  RecordScanner scanner;
  const std::span<const uint8_t> all(records);
  std::size_t taken = scanner.feed(all.first(split), s->sink);
  for (std::size_t at = split; at < records.size();) {
    const std::size_t n = chunk == 0 ? records.size() - at : std::min(chunk, records.size() - at);
    taken += scanner.feed(all.subspan(at, n), s->sink);
    at += n;
  }
  EXPECT_EQ(taken, scanner.bytes_taken());
  s->error = scanner.error_at_end();
  s->planes_complete = scanner.planes_complete();
  s->overflowed_planes = scanner.overflowed_planes();
  s->taken = scanner.bytes_taken();
  return s;
}

// The scan against the reference coder's reading of the whole file (a palette, then the records).
void expect_reference(const Scan& s, const Bytes& records, const std::string& where) {
  const Bytes file = Bytes(kPaletteBytes, 0x11) + records;
  auto picture = std::make_unique<Picture>();
  const FileDecodeResult want = reference::decode_file(file, *picture);
  EXPECT_EQ(s.error, want.error) << where << ": got " << to_string(s.error);
  EXPECT_EQ(s.planes_complete, want.planes_complete) << where;
  EXPECT_EQ(s.overflowed_planes, want.overflowed_planes) << where;
  if (want.ok()) {
    EXPECT_EQ(kPaletteBytes + s.taken, want.bytes_consumed) << where;
  } else {
    EXPECT_EQ(s.taken, records.size()) << where << ": a scan cut short takes everything";
  }
  for (std::size_t p = 0; p < kPlanes; ++p) {
    EXPECT_TRUE(s.sink.picture->planes[p] == picture->planes[p]) << where << ": plane " << p;
  }
}

struct ScanCase {
  const char* name;
  Bytes records;              // the file after its palette
  std::vector<Event> events;  // what the whole records report
};

Event literals(std::size_t plane, std::size_t at, const Words& words) {
  return {'L', plane, at, words.size(), 0, le_bytes(words)};
}
Event run(std::size_t plane, std::size_t at, std::size_t count, uint16_t word) {
  return {'R', plane, at, count, word, {}};
}
Event end(std::size_t plane, std::size_t at) {
  return {'E', plane, at, 0, 0, {}};
}

const Bytes& four_short_records() {
  static const Bytes records = le_bytes({
      kZeroRun, 4, 0xFFFF, kOnesRun, 3, 0x1234, kEndOfPlane,  // plane 0: the example of qim_codec.h
      kEndOfPlane,                                            // plane 1: all zeros
      0x0102, 0x0304, kOnesRun, kZeroRun, kEndOfPlane,        // plane 2: a run whose count is 16009
      kZeroRun, 0, kEndOfPlane,                               // plane 3: a run of none
  });
  return records;
}

const std::vector<Event>& four_short_records_events() {
  static const std::vector<Event> events = {
      run(0, 0, 4, 0x0000),
      literals(0, 4, {0xFFFF}),
      run(0, 5, 3, 0xFFFF),
      literals(0, 8, {0x1234}),
      end(0, 9),
      end(1, 0),
      literals(2, 0, {0x0102, 0x0304}),
      run(2, 2, kZeroRun, 0xFFFF),
      end(2, 2 + kZeroRun),
      run(3, 0, 0, 0x0000),
      end(3, 0),
  };
  return events;
}

std::vector<Event> first_events(std::size_t n) {
  const std::vector<Event>& all = four_short_records_events();
  return std::vector<Event>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

Words repeated(std::size_t n, uint16_t first) {
  Words words(n);
  for (std::size_t k = 0; k < n; ++k) words[k] = static_cast<uint16_t>(first + k % 4096);
  return words;
}

const std::vector<ScanCase>& scan_cases() {
  static const std::vector<ScanCase> cases = [] {
    const Bytes& whole = four_short_records();
    std::vector<ScanCase> c = {
        {"four_short_records", whole, four_short_records_events()},
        // Whatever follows the fourth end marker is not taken: an odd byte, another record.
        {"bytes_after_the_fourth_end_marker", whole + Bytes{0x89, 0x3E, 0x05}, four_short_records_events()},
        {"empty", {}, {}},
        {"half_a_word", cut(whole, 1), {}},
        {"run_marker_last", cut(whole, 2), {}},
        {"run_marker_and_half_its_count", cut(whole, 3), {}},
        {"inside_the_literals_of_plane_2", cut(whole, 18), first_events(6)},
        {"run_marker_last_of_plane_2", cut(whole, 22), first_events(7)},
        {"half_of_the_fourth_end_marker", cut(whole, whole.size() - 1), first_events(10)},
    };
    c[6].events.push_back(literals(2, 0, {0x0102}));
    // A record that gives too much: the zero run fills the plane, the literals and the ones run after it
    // are dropped (the run reported with nothing left of it), and plane 1 starts at its own first word.
    c.push_back({"overflowing_record",
                 le_bytes({kZeroRun, 19199, 0xAAAA, 0xBBBB, kOnesRun, 7, kEndOfPlane,  // plane 0
                           0x0C0C, kEndOfPlane, kEndOfPlane, kEndOfPlane}),
                 {run(0, 0, 19199, 0x0000), literals(0, 19199, {0xAAAA}), run(0, kPlaneWords, 0, 0xFFFF),
                  end(0, kPlaneWords), literals(1, 0, {0x0C0C}), end(1, 1), end(2, 0), end(3, 0)}});
    // 19201 literals in one stretch: the last one is dropped.
    Words long_literals = repeated(kPlaneWords + 1, 0x4000);
    Words plane_0(long_literals.begin(), long_literals.end() - 1);
    long_literals.insert(long_literals.end(), {kEndOfPlane, kEndOfPlane, kEndOfPlane, kEndOfPlane});
    c.push_back({"literals_past_the_plane",
                 le_bytes(long_literals),
                 {literals(0, 0, plane_0), end(0, kPlaneWords), end(1, 0), end(2, 0), end(3, 0)}});
    return c;
  }();
  return cases;
}

class RecordScannerTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RecordScannerTest, ReportsTheSameWhereverTheInputIsCut) {
  const ScanCase& c = scan_cases()[GetParam()];
  const auto whole = scan(c.records, c.records.size(), 0);
  EXPECT_EQ(whole->sink.events, c.events) << c.name;
  expect_reference(*whole, c.records, std::string(c.name) + ", whole");
  // Every split point of the short records; the long ones in chunks only.
  if (c.records.size() < 200) {
    for (std::size_t split = 0; split <= c.records.size(); ++split) {
      const auto two = scan(c.records, split, 0);
      ASSERT_EQ(two->sink.events, c.events) << c.name << ", split at byte " << split;
      expect_reference(*two, c.records, std::string(c.name) + ", split at byte " + std::to_string(split));
    }
  }
  for (std::size_t chunk : {1, 2, 3, 7, 64, 16384}) {
    const auto chunked = scan(c.records, 0, chunk);
    ASSERT_EQ(chunked->sink.events, c.events) << c.name << ", chunks of " << chunk;
    expect_reference(*chunked, c.records, std::string(c.name) + ", chunks of " + std::to_string(chunk));
  }
}

INSTANTIATE_TEST_SUITE_P(Records, RecordScannerTest, ::testing::Range<std::size_t>(0, scan_cases().size()),
                         [](const auto& info) { return std::string(scan_cases()[info.param].name); });

// Random records of every shape (literal stretches, runs with counts small, large or equal to a marker,
// overflowing records, files cut anywhere), fed in random chunks, odd ones too: the planes and results
// are the reference coder's.
TEST(RecordScanner, AgreesWithTheReferenceOnRandomRecordsInRandomChunks) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    Words words;
    for (int p = 0; p < 4; ++p) {
      const std::size_t target = words.size() + (rng() % 3 == 0 ? 50 : 500 + rng() % 20000);
      while (words.size() < target) {
        if (rng() % 3 != 0) {
          const std::size_t length = 1 + rng() % 60;
          for (std::size_t k = 0; k < length; ++k)
            words.push_back(mend_marker_word(static_cast<uint16_t>(rng())));
        } else {
          static const uint16_t kCounts[] = {0, 1, 3, 19200, 65535, kZeroRun, kOnesRun, kEndOfPlane};
          const uint16_t count = rng() % 2 == 0 ? static_cast<uint16_t>(rng() % 40) : kCounts[rng() % 8];
          words.insert(words.end(), {rng() % 2 == 0 ? kZeroRun : kOnesRun, count});
        }
      }
      words.push_back(kEndOfPlane);
    }
    Bytes records = le_bytes(words);
    if (round % 3 == 1) records.resize(rng() % records.size());
    const std::size_t chunk = 1 + rng() % (round % 2 == 0 ? 9 : 20000);
    const auto s = scan(records, rng() % (records.size() + 1), chunk);
    expect_reference(*s, records, "round " + std::to_string(round) + ", chunks of " + std::to_string(chunk));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace qim::codec
