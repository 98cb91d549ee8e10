// QIM codec: a resumable scanner of the four plane records, for a reader that gets the file a chunk at a
// time and assembles the planes itself (QIMLOAD reads 16384 bytes at a time through DOS and builds each
// plane in a DOS buffer). It applies the reader's rules of qim_codec.h and tells a sink what goes where,
// in file order:
//
//   literals(at, bytes)    plane words at, at + 1, ... are the literal words `bytes` holds, as they lie
//                          in the file (low byte first: video-memory order)
//   run(at, count, word)   plane words at .. at + count - 1 are `word` (0x0000 or 0xFFFF)
//   end_of_plane(p, at)    the end marker of plane p: plane words at .. 19199 were not given, and are 0x0000
//
// Words a record gives past the end of its plane are dropped: literals that do not fit are not reported,
// and a run is clipped to the plane, down to a count of 0 (it is still reported: QIMLOAD has always
// made its fill for every run). The record is scanned on to its end marker, so the planes after it stay
// aligned; the scanner counts the words given and reports the overflow as decode_file does.
//
// The input starts with the first record (the 48 palette bytes are the caller's) and may stop anywhere,
// inside a word or between a run marker and its count, and go on with the next feed. Literals are
// reported a stretch at a time within one feed: a stretch cut by the end of a feed comes as two reports.
// After the fourth end marker the scanner takes nothing more. The fast decoder (decode_file) stays the
// one for whole buffers; the tests hold this scanner to it and to the reference coder.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/little_endian.h"
#include "lib/codec/qim_codec.h"

namespace qim::codec {

template <class S>
concept RecordSink = requires(S& sink, std::size_t at, std::span<const uint8_t> bytes, uint16_t word,
                              std::size_t plane) {
  sink.literals(at, bytes);
  sink.run(at, at, word);
  sink.end_of_plane(plane, at);
};

class RecordScanner {
 public:
  // Takes bytes of `input` up to the fourth end marker, all of them before it; returns how many it took.
  template <RecordSink Sink>
  std::size_t feed(std::span<const uint8_t> input, Sink& sink);

  // All four records ended with their marker.
  bool done() const { return plane_ == kPlanes; }
  int planes_complete() const { return static_cast<int>(plane_); }
  // Bit p set: the record of plane p gave more than kPlaneWords words, so far for the one being scanned.
  uint8_t overflowed_planes() const {
    return given_ > kPlaneWords ? static_cast<uint8_t>(overflowed_ | (1u << plane_)) : overflowed_;
  }
  // Record bytes taken, through the fourth end marker once done.
  std::size_t bytes_taken() const { return taken_; }
  // A run marker was the last whole word taken: its count comes next.
  bool awaiting_count() const { return marker_ != 0; }
  // What it means for the records if the input ends now: none when done, else the record cut short.
  Error error_at_end() const {
    if (done()) return Error::None;
    return awaiting_count() ? Error::RunMarkerWithoutCount : Error::TruncatedPlaneRecord;
  }

 private:
  static uint16_t word_at(const uint8_t* p) { return base::le16(p); }

  template <RecordSink Sink>
  void literals(std::span<const uint8_t> bytes, Sink& sink);
  template <RecordSink Sink>
  void word(const uint8_t* p, Sink& sink);  // a marker, a count, or one literal
  template <RecordSink Sink>
  void run(uint16_t count, Sink& sink);

  std::size_t plane_ = 0;
  std::size_t pos_ = 0;  // plane words written, at most kPlaneWords
  uint64_t given_ = 0;   // literals plus run counts of the record so far
  uint16_t marker_ = 0;  // kZeroRun or kOnesRun while its count has not come, else 0
  uint8_t overflowed_ = 0;
  bool half_word_ = false;  // the low byte of a word is in pending_[0]
  uint8_t pending_[2] = {};
  std::size_t taken_ = 0;
};

template <RecordSink Sink>
std::size_t RecordScanner::feed(std::span<const uint8_t> input, Sink& sink) {
  const std::size_t n = input.size();
  const uint8_t* const p = input.data();
  std::size_t i = 0;
  if (half_word_ && !done() && n > 0) {
    pending_[1] = p[0];
    half_word_ = false;
    i = 1;
    word(pending_, sink);
  }
  while (!done() && i + 2 <= n) {
    const uint16_t w = word_at(p + i);
    if (marker_ != 0 || is_marker(w)) {
      word(p + i, sink);
      i += 2;
      continue;
    }
    std::size_t end = i + 2;
    while (end + 2 <= n && !is_marker(word_at(p + end))) end += 2;
    literals(input.subspan(i, end - i), sink);
    i = end;
  }
  if (!done() && i < n) {
    pending_[0] = p[i];
    half_word_ = true;
    i = n;
  }
  taken_ += i;
  return i;
}

template <RecordSink Sink>
void RecordScanner::literals(std::span<const uint8_t> bytes, Sink& sink) {
  const std::size_t words = bytes.size() / 2;
  const std::size_t stored = std::min(words, kPlaneWords - pos_);
  if (stored > 0) sink.literals(pos_, bytes.first(2 * stored));
  pos_ += stored;
  given_ += words;
}

template <RecordSink Sink>
void RecordScanner::word(const uint8_t* p, Sink& sink) {
  const uint16_t w = word_at(p);
  if (marker_ != 0) {
    run(w, sink);
  } else if (w == kZeroRun || w == kOnesRun) {
    marker_ = w;
  } else if (w == kEndOfPlane) {
    sink.end_of_plane(plane_, pos_);
    if (given_ > kPlaneWords) overflowed_ |= static_cast<uint8_t>(1u << plane_);
    ++plane_;
    pos_ = 0;
    given_ = 0;
  } else {
    literals(std::span<const uint8_t>(p, 2), sink);
  }
}

template <RecordSink Sink>
void RecordScanner::run(uint16_t count, Sink& sink) {
  const std::size_t fill = std::min<std::size_t>(count, kPlaneWords - pos_);
  sink.run(pos_, fill, run_word(marker_));
  pos_ += fill;
  given_ += count;
  marker_ = 0;
}

}  // namespace qim::codec
