/*
 * Walks a QIM file word by word to gather statistics on its plane records, renders those as text
 * or JSON, and converts pictures to and from file bytes. Reporting goes in two stages: inspect()
 * fills an Inspection from the codec's scanner, then the info_ functions format it, taking their
 * list of faults from problems(). decode_qim() and encode_qim() stand apart from that path and go
 * through the codec's whole-file functions. Both inspect() and decode_qim() ask other_kind()
 * whether the bytes are some other format.
 */
#include "lib/formats/qim_file.h"

#include <algorithm>
#include <cstdio>

#include "lib/codec/qim_scan.h"
#include "lib/formats/sniff.h"

namespace qim::formats {

namespace {

std::string number(uint64_t v) {
  return std::to_string(v);
}

// What the scanner said of the word it was just fed.
struct WordSink {
  bool ran = false;     // a run: the word was its count
  uint16_t marker = 0;  // of that run
  bool ended = false;   // the end marker of a plane

  // Nothing is noted for a literal: inspect() infers one when a word neither ran, nor ended the
  // plane, nor left the scanner awaiting a count.
  void literals(std::size_t, std::span<const uint8_t>) {}
  void run(std::size_t, std::size_t, uint16_t word) {
    ran = true;
    // `word` is the value the run repeats, so zero selects the zero-run marker and anything else
    // the ones-run marker.
    marker = word == 0 ? codec::kZeroRun : codec::kOnesRun;
  }
  void end_of_plane(std::size_t, std::size_t) { ended = true; }
};

}  // namespace

Inspection inspect(std::span<const uint8_t> file) {
  Inspection in;
  in.size = file.size();
  // Bounded by the file's size, so a file shorter than the palette is not read past its end.
  std::copy_n(file.begin(), std::min(file.size(), codec::kPaletteBytes), in.palette.begin());
  in.other_kind = other_kind(file);
  if (file.size() < codec::kPaletteBytes) {
    in.decode.error = codec::Error::TruncatedPalette;
    return in;
  }
  codec::RecordScanner scanner;
  RecordStats record;
  bool started = false;
  std::size_t at = codec::kPaletteBytes;
  // Whole words are fed, so an odd last byte never reaches the scanner or the record's word count.
  while (!scanner.done() && at + 2 <= file.size()) {
    // A fresh sink for each word, as its flags are never cleared and would otherwise make later
    // words look like counts or end markers.
    WordSink sink;
    // The offset is taken before `at` moves on, so it points at the record's first word.
    if (!started) record = RecordStats{.offset = at};
    started = true;
    scanner.feed(file.subspan(at, 2), sink);
    at += 2;
    // Counts every code word, markers and counts too. A literal, a marker, its count of 300 and an
    // end marker make words 4, literals 1 and words_given 301.
    ++record.words;
    if (sink.ran) {
      // The count as the file states it, low byte first: bytes 2C 01 give 0x012C, 300.
      const uint16_t count = static_cast<uint16_t>(file[at - 2] | (file[at - 1] << 8));
      record.words_given += count;
      if (sink.marker == codec::kZeroRun) {
        ++record.zero_runs;
        record.zero_run_words += count;
      } else {
        ++record.ones_runs;
        record.ones_run_words += count;
      }
    } else if (sink.ended) {
      record.complete = true;
      in.records.push_back(record);
      // The next record opens when a word for it arrives, so a file cut exactly between two
      // records gets no empty entry.
      started = false;
    } else if (!scanner.awaiting_count()) {
      ++record.literals;
      ++record.words_given;
    }
  }
  // A record still open here ran out of file; it is kept with `complete` false.
  if (started) in.records.push_back(record);
  in.decode.error = scanner.error_at_end();
  in.decode.planes_complete = scanner.planes_complete();
  in.decode.overflowed_planes = scanner.overflowed_planes();
  in.decode.bytes_consumed = codec::kPaletteBytes + scanner.bytes_taken();
  // Left at 0 for a failed decode, where there is no end of the last record to measure from.
  if (in.decode.ok()) in.trailing_bytes = file.size() - in.decode.bytes_consumed;
  return in;
}

std::vector<std::string> Inspection::problems() const {
  std::vector<std::string> out;
  // Stands alone: plane faults mean nothing for a file of another format.
  if (!other_kind.empty()) return {other_kind};
  if (decode.error == codec::Error::TruncatedPalette) {
    out.push_back(size == 0 ? "empty" : "truncated palette");
  } else if (!decode.ok()) {
    // The number of finished planes is also the zero-based index of the unfinished one: with
    // planes 0 and 1 complete, it is plane 2.
    out.push_back("truncated plane " + number(static_cast<uint64_t>(decode.planes_complete)));
  }
  for (std::size_t p = 0; p < records.size(); ++p) {
    // Checked on cut records as well, so one plane can be reported both as truncated and as
    // overflowing.
    if (records[p].words_given > codec::kPlaneWords) {
      out.push_back("plane " + number(p) + " record overflows by " +
                    number(records[p].words_given - codec::kPlaneWords) + " words");
    }
  }
  if (trailing_bytes > 0)
    out.push_back(number(trailing_bytes) + (trailing_bytes == 1 ? " trailing byte" : " trailing bytes"));
  return out;
}

std::string info_line(std::string_view name, const Inspection& in) {
  std::string line = std::string(name) + ": " + number(in.size) + " bytes, ";
  const std::vector<std::string> problems = in.problems();
  if (problems.empty()) return line + "complete";
  for (std::size_t i = 0; i < problems.size(); ++i) line += (i > 0 ? ", " : "") + problems[i];
  return line;
}

std::string info_details(const Inspection& in) {
  std::string out = "  palette     6-bit        8-bit\n";
  char buf[160];
  for (int c = 0; c < kColours; ++c) {
    const uint8_t* v = &in.palette[3 * c];
    // The 6-bit columns print the stored bytes unmasked, while the conversion takes their low six
    // bits: a stored 127 shows as 127 but converts as 63.
    std::snprintf(buf, sizeof buf, "  %2d      %2u %2u %2u  %3u %3u %3u\n", c, v[0], v[1], v[2],
                  dac_to_8bit(v[0] & 0x3F), dac_to_8bit(v[1] & 0x3F), dac_to_8bit(v[2] & 0x3F));
    out += buf;
  }
  for (std::size_t p = 0; p < in.records.size(); ++p) {
    const RecordStats& r = in.records[p];
    std::snprintf(buf, sizeof buf,
                  "  plane %zu at %zu: %zu words, %zu literals, %zu zero runs (%llu words), %zu ones runs "
                  "(%llu words), %llu words given%s\n",
                  p, r.offset, r.words, r.literals, r.zero_runs,
                  static_cast<unsigned long long>(r.zero_run_words), r.ones_runs,
                  static_cast<unsigned long long>(r.ones_run_words),
                  static_cast<unsigned long long>(r.words_given), r.complete ? "" : ", no end marker");
    out += buf;
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string info_json(std::string_view name, const Inspection& in, bool verbose) {
  std::string out = "{\"file\": " + json_string(name) + ", \"bytes\": " + number(in.size) +
                    ", \"complete\": " + (in.clean() ? "true" : "false") +
                    ", \"planes_complete\": " + number(static_cast<uint64_t>(in.decode.planes_complete)) +
                    ", \"trailing_bytes\": " + number(in.trailing_bytes) + ", \"problems\": [";
  const std::vector<std::string> problems = in.problems();
  for (std::size_t i = 0; i < problems.size(); ++i) out += (i > 0 ? ", " : "") + json_string(problems[i]);
  out += "]";
  if (verbose) {
    out += ", \"palette\": [";
    for (int c = 0; c < kColours; ++c) {
      const uint8_t* v = &in.palette[3 * c];
      out += std::string(c > 0 ? ", " : "") + "[" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) +
             "]";
    }
    out += "], \"palette_8bit\": [";
    for (int c = 0; c < kColours; ++c) {
      const uint8_t* v = &in.palette[3 * c];
      out += std::string(c > 0 ? ", " : "") + "[" + number(dac_to_8bit(v[0] & 0x3F)) + ", " +
             number(dac_to_8bit(v[1] & 0x3F)) + ", " + number(dac_to_8bit(v[2] & 0x3F)) + "]";
    }
    out += "], \"planes\": [";
    for (std::size_t p = 0; p < in.records.size(); ++p) {
      const RecordStats& r = in.records[p];
      out += std::string(p > 0 ? ", " : "") + "{\"offset\": " + number(r.offset) +
             ", \"words\": " + number(r.words) + ", \"literals\": " + number(r.literals) +
             ", \"zero_runs\": " + number(r.zero_runs) + ", \"zero_run_words\": " + number(r.zero_run_words) +
             ", \"ones_runs\": " + number(r.ones_runs) + ", \"ones_run_words\": " + number(r.ones_run_words) +
             ", \"words_given\": " + number(r.words_given) +
             ", \"complete\": " + (r.complete ? "true" : "false") + "}";
    }
    out += "]";
  }
  return out + "}";
}

Result<Indexed> decode_qim(std::span<const uint8_t> file) {
  // Asked first, so that a foreign file is named for what it is instead of being reported as a
  // truncated plane.
  if (std::string kind = other_kind(file); !kind.empty()) return Status(Error::OtherFormat, kind);
  codec::Picture picture;
  const codec::FileDecodeResult r = codec::decode_file(file, picture);
  if (r.error == codec::Error::TruncatedPalette)
    return Status(Error::Truncated, file.empty() ? "empty file" : "truncated palette");
  // Overflowed planes and bytes after the last record are not looked at here; inspect() is what
  // reports them.
  if (!r.ok())
    return Status(Error::Truncated, "truncated plane " + number(static_cast<uint64_t>(r.planes_complete)));
  return to_indexed(picture);
}

std::vector<uint8_t> encode_qim(Indexed picture) {
  // Must come before to_picture(), so that the coder gets the renumbered colours. `picture` is
  // this function's own copy, and the caller's numbering stays as it was.
  avoid_marker_words(picture);
  return codec::encode_file(to_picture(picture)).bytes;
}

}  // namespace qim::formats
