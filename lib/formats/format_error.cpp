#include "lib/formats/format_error.h"

namespace qim::formats {

std::string_view to_string(Error error) {
  switch (error) {
    case Error::kNone:
      return "none";
    case Error::kOtherFormat:
      return "other-format";
    case Error::kTruncated:
      return "truncated";
    case Error::kBadHeader:
      return "bad-header";
    case Error::kTooManyPixels:
      return "too-many-pixels";
    case Error::kUnsupportedKind:
      return "unsupported-kind";
    case Error::kCorrupt:
      return "corrupt";
    case Error::kPixelOutsidePalette:
      return "pixel-outside-palette";
    case Error::kBadPicture:
      return "bad-picture";
    case Error::kLibrary:
      return "library";
    case Error::kWrongCall:
      return "wrong-call";
  }
  return "unknown";
}

std::string_view message(Error error) {
  switch (error) {
    case Error::kNone:
      return "";
    case Error::kOtherFormat:
      return "not a file of this format";
    case Error::kTruncated:
      return "truncated file";
    case Error::kBadHeader:
      return "bad header";
    case Error::kTooManyPixels:
      return "picture too large";
    case Error::kUnsupportedKind:
      return "a kind of file the suite does not take";
    case Error::kCorrupt:
      return "damaged file";
    case Error::kPixelOutsidePalette:
      return "pixel outside the palette";
    case Error::kBadPicture:
      return "the picture does not fit the format";
    case Error::kLibrary:
      return "the library failed";
    case Error::kWrongCall:
      return "a call the state does not allow";
  }
  return "unknown error";
}

}  // namespace qim::formats
