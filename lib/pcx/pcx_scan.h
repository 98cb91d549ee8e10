// The PCX reader's rules in one place: a resumable scanner of the picture data (the bytes after the
// 128-byte header) that tells a sink what to draw where. PCXLOAD feeds it the file a byte at a time as
// the runtime's binary reads give them and draws on the machine (VIDFILL, MAPMASK); the pure decoder
// (pcx_decode.h) feeds it the file in one piece and draws into host planes.
//
//   byte            meaning
//   0xC1 .. 0xFF    a run: (byte - 192) copies, 1 to 63, of the byte that follows
//   0x00 .. 0xC0    the byte itself, once (0xC0 included)
//
// The decoded stream fills plane lines of 80 bytes: planes 0, 1, 2, 3 of row 0, then those of row 1, and
// so on, with no end: rows keep counting past 480, and the offset into the A000h segment is the low 16
// bits of row x 80 + column, so a long file wraps to the top of the planes. A run that reaches past the
// end of its plane line goes on at the start of the next one (the next plane, or plane 0 of the next
// row); 63 bytes never cover more than two plane lines.
//
// Zero bytes are not drawn: the reader draws on a screen cleared to colour 0, and on a file long enough
// to wrap a skipped zero leaves what an earlier row drew there.
//
// Input may stop anywhere, between a run byte and its value byte too, and go on with the next feed. The
// end of the file shows to the reader only as a read that finds nothing and gives 0, so `finish` runs the
// pass that met the end with a 0 in place of the missing byte: it draws nothing, but moves the stream on
// (and may start a new plane line, which PCXLOAD tells the VGA as it always has).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/pcx/pcx_decode.h"

namespace qim::pcx {

inline constexpr uint32_t kMaxRun = 255 - kRunBase;  // 63

constexpr bool is_run_byte(uint8_t b) {
  return b > kRunBase;
}

// Where the stream stands: byte `column` (0..79) of the line of plane `plane` in row `row`.
struct LineCursor {
  uint32_t column = 0;
  int plane = 0;
  uint32_t row = 0;

  // The row's first byte as a 32-bit number; only its low 16 bits address video memory.
  uint32_t line_offset() const { return row * static_cast<uint32_t>(kLineBytes); }
  uint16_t offset() const { return static_cast<uint16_t>(column + line_offset()); }
  // Called with the column at the line's end (80): on to the next plane, after plane 3 to the next row.
  void next_line() {
    if (++plane == kPlaneCount) {
      plane = 0;
      ++row;
    }
    column -= kLineBytes;
  }
};

// What the scanner reports, in stream order:
//   draw(offset, count, value)   `count` (1..63) bytes of `value` (never 0) into the current plane from
//                                `offset` of the A000h segment on, wrapping past FFFFh to its start
//   next_line(plane)             the stream goes on in a line of plane `plane`
template <class S>
concept DrawSink = requires(S& sink, uint16_t offset, uint32_t count, uint8_t value, int plane) {
  sink.draw(offset, count, value);
  sink.next_line(plane);
};

class Scanner {
 public:
  explicit Scanner(LineCursor start = {}) : at_(start) {}

  // Takes all of `data`. A run byte at its end waits for its value byte in the next feed.
  template <DrawSink Sink>
  void feed(std::span<const uint8_t> data, Sink& sink) {
    for (const uint8_t b : data) {
      if (run_ != 0) {
        put(run_, b, sink);
        run_ = 0;
      } else if (is_run_byte(b)) {
        run_ = static_cast<uint8_t>(b - kRunBase);
      } else {
        put(1, b, sink);
      }
    }
  }

  // The end of the file: the byte the reader was looking for reads as 0.
  template <DrawSink Sink>
  void finish(Sink& sink) {
    const uint8_t missing = 0;
    feed(std::span<const uint8_t>(&missing, 1), sink);
  }

  const LineCursor& cursor() const { return at_; }
  // A run byte was taken; its value byte comes next.
  bool inside_run() const { return run_ != 0; }

 private:
  template <DrawSink Sink>
  void put(uint32_t count, uint8_t value, Sink& sink) {
    uint32_t remainder = 0;
    if (at_.column + count > kLineBytes) {
      remainder = at_.column + count - kLineBytes;
      count = kLineBytes - at_.column;
    }
    if (value != 0) sink.draw(at_.offset(), count, value);
    at_.column += count;
    if (at_.column >= kLineBytes) {
      at_.next_line();
      sink.next_line(at_.plane);
    }
    if (remainder != 0) {
      if (value != 0) sink.draw(at_.offset(), remainder, value);
      at_.column += remainder;
    }
  }

  LineCursor at_;
  uint8_t run_ = 0;  // the count of a run whose value byte has not come yet
};

}  // namespace qim::pcx
