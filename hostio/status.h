// The outcome of a host-side step that can fail: a code and a message for the user.
//
// Front ends and the host tool report what went wrong as one line on stderr; a Status carries that line
// and the kind of fault, so that callers choose an exit status from the kind, never from the text.
//   Status ok = {};                                      // ok() is true, message() is empty
//   return Status::error(StatusCode::Io, path + ": " + std::strerror(errno));
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qim::hostio {

enum class StatusCode {
  Ok,
  Usage,     // a bad command line or option value
  Io,        // a file or device could not be read or written
  Format,    // input that is not what it must be (a bad picture, a bad key script)
  Exists,    // an output that is there already and must not be replaced
  TooLarge,  // input past the bound its Format or the tool gives
  Internal,  // a library said no where it must not
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status error(StatusCode code, std::string message) { return Status(code, std::move(message)); }

  bool ok() const { return code_ == StatusCode::Ok; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_{StatusCode::Ok};
  std::string message_;
};

}  // namespace qim::hostio
