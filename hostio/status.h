// The outcome of a host-side step that can fail: a code and a message for the user.
//
// Front ends and the host tool report what went wrong as one line on stderr; a Status carries that line
// and the kind of fault, so that callers choose an exit status from the kind, never from the text.
//   Status ok = {};                                      // ok() is true, message() is empty
//   return Status::error(StatusCode::io, path + ": " + std::strerror(errno));
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qim::hostio {

enum class StatusCode {
  ok,
  usage,      // a bad command line or option value
  io,         // a file or device could not be read or written
  format,     // input that is not what it must be (a bad picture, a bad key script)
  exists,     // an output that is there already and must not be replaced
  too_large,  // input past the bound its format or the tool gives
  internal,   // a library said no where it must not
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status error(StatusCode code, std::string message) { return Status(code, std::move(message)); }

  bool ok() const { return code_ == StatusCode::ok; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_{StatusCode::ok};
  std::string message_;
};

}  // namespace qim::hostio
