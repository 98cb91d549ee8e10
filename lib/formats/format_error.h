// The outcome of reading or writing a file format: a typed error and the user's message.
//
// Every function of lib/formats that can fail says why as a `Status` (an Error and a message), or gives
// a `Result<T>`: the value, or the Status of the failure. Callers choose what to do by the Error, never
// by the text; the text is one line for the user ("truncated plane 2", "not a PNG file").
//   Result<Indexed> r = decode_qim(bytes);
//   if (!r.ok()) return report(name, r.status().message());
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qim::formats {

enum class Error : uint8_t {
  None,
  OtherFormat,          // the bytes are not of the format asked for ("is a PNG picture, not QIM: ...")
  Truncated,            // the file ends before what it promised
  BadHeader,            // a header the format does not allow
  TooManyPixels,        // a header of more than kMaxInputPixels: refused before anything is allocated
  UnsupportedKind,      // a valid file of a kind the suite does not take (a PCX file PCX2QIM refuses)
  Corrupt,              // data that the format's decoder cannot read (libpng's message: a bad CRC, ...)
  PixelOutsidePalette,  // a palette file's pixel past the palette's end
  BadPicture,           // a caller's picture that the format cannot hold (sizes, palette entries)
  Library,              // libpng or zlib failed; the message is theirs
  WrongCall,            // a call the state does not allow (pixels of a reader that is not open)
};

std::string_view to_string(Error error);  // a stable name, e.g. "too-many-pixels"
std::string_view message(Error error);    // a sentence for the user when there is nothing more precise

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error, std::string message) : error_(error), message_(std::move(message)) {
    assert(error != Error::None);
  }
  explicit Status(Error error) : Status(error, std::string(formats::message(error))) {}

  bool ok() const { return error_ == Error::None; }
  Error error() const { return error_; }
  const std::string& message() const { return message_; }

 private:
  Error error_ = Error::None;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  Result(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() { return value_; }
  const T& value() const { return value_; }

 private:
  T value_{};
  Status status_;
};

}  // namespace qim::formats
