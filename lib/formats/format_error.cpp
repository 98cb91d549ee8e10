/*
 * Maps each error to two fixed texts through two separate switches, so a new enumerator needs a
 * case in both. The views returned point at string literals, which last as long as the program, so
 * callers may keep them.
 */
#include "lib/formats/format_error.h"

namespace qim::formats {

std::string_view to_string(Error error) {
  switch (error) {
    case Error::None:
      return "none";
    case Error::OtherFormat:
      return "other-format";
    case Error::Truncated:
      return "truncated";
    case Error::BadHeader:
      return "bad-header";
    case Error::TooManyPixels:
      return "too-many-pixels";
    case Error::UnsupportedKind:
      return "unsupported-kind";
    case Error::Corrupt:
      return "corrupt";
    case Error::PixelOutsidePalette:
      return "pixel-outside-palette";
    case Error::BadPicture:
      return "bad-picture";
    case Error::Library:
      return "library";
    case Error::WrongCall:
      return "wrong-call";
  }
  // Reached only by a value that matches no case, such as an integer cast to Error; having no
  // default lets compilers warn of an enumerator left out.
  return "unknown";
}

std::string_view message(Error error) {
  switch (error) {
    case Error::None:
      // Status's one-argument constructor asserts when given None, so this text describes no
      // failure.
      return "";
    case Error::OtherFormat:
      return "not a file of this format";
    case Error::Truncated:
      return "truncated file";
    case Error::BadHeader:
      return "bad header";
    case Error::TooManyPixels:
      return "picture too large";
    case Error::UnsupportedKind:
      return "a kind of file the suite does not take";
    case Error::Corrupt:
      return "damaged file";
    case Error::PixelOutsidePalette:
      return "pixel outside the palette";
    case Error::BadPicture:
      return "the picture does not fit the format";
    case Error::Library:
      return "the library failed";
    case Error::WrongCall:
      return "a call the state does not allow";
  }
  return "unknown error";
}

}  // namespace qim::formats
