// QIM files: what `qim info` tells of one (inspect, on the codec's record scanner), and the picture in
// and out (decode_qim, encode_qim on the codec's coder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/formats/format_error.h"
#include "lib/formats/picture.h"

namespace qim::formats {

// One plane record as it stands in the file.
struct RecordStats {
  std::size_t offset = 0;  // file offset of its first word
  std::size_t words = 0;   // code words, end marker included (those present on a cut record)
  std::size_t literals = 0;
  std::size_t zero_runs = 0;    // 16009 markers
  std::size_t ones_runs = 0;    // 16008 markers
  uint64_t zero_run_words = 0;  // plane words the zero runs give
  uint64_t ones_run_words = 0;
  uint64_t words_given = 0;  // literals plus run counts; more than 19200 overflows
  bool complete = false;     // ended by its end marker
};

struct Inspection {
  std::size_t size = 0;              // file bytes
  codec::FileDecodeResult decode;    // the codec's verdict
  std::size_t trailing_bytes = 0;    // after the fourth end marker
  std::vector<RecordStats> records;  // those the file starts, 0..4
  codec::Palette palette{};          // missing bytes are 0
  std::string other_kind;            // "is a PNG picture, not QIM: ..." when the bytes say so

  // Nothing wrong: four records, none overflowing, nothing after them.
  bool clean() const {
    return other_kind.empty() && decode.ok() && decode.overflowed_planes == 0 && trailing_bytes == 0;
  }
  // What is wrong, one phrase each ("truncated plane 2", "plane 1 record overflows by 12 words",
  // "6 trailing bytes"); empty for a clean file.
  std::vector<std::string> problems() const;
};

// The records as the codec's RecordScanner reads them, a word at a time, so that every marker, count
// and literal is the scanner's verdict, not a second reading of the format.
Inspection inspect(std::span<const uint8_t> file);

// The one line `qim info` prints for a file; `name` leads it.
std::string info_line(std::string_view name, const Inspection& inspection);
// `qim info -v`: palette and records, several lines, each ending in a newline.
std::string info_details(const Inspection& inspection);
// One JSON object for the file (no newline); `verbose` adds the palette and the records.
std::string info_json(std::string_view name, const Inspection& inspection, bool verbose);
// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

// Decodes a QIM file for conversion. A file whose records do not all end (truncated) is refused
// (Error::Truncated: "truncated plane 2"), and so is another kind of picture (Error::OtherFormat).
Result<Indexed> decode_qim(std::span<const uint8_t> file);

// The QIM file of a picture. Its colours are numbered anew first if a plane word would be a marker
// (avoid_marker_words), so that the file shows every pixel as given.
std::vector<uint8_t> encode_qim(Indexed picture);

}  // namespace qim::formats
