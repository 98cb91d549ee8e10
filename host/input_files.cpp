#include "host/input_files.h"

#include <unistd.h>

#include <utility>

#include "host/from_picture.h"
#include "hostio/files.h"

namespace qim::host {

using formats::Format;
using formats::kHeaderBytes;

namespace {

template <Format format>
std::size_t bound_of(std::span<const uint8_t> head) {
  return formats::largest_input(format, head);
}

hostio::ReadBound read_bound(Format format) {
  switch (format) {
    case Format::Qim:
      return {128, bound_of<Format::Qim>};  // enough to tell another kind of picture (a PCX header)
    case Format::Png:
      return {kHeaderBytes, bound_of<Format::Png>};
    case Format::Pnm:
      return {kHeaderBytes, bound_of<Format::Pnm>};
    case Format::Pcx:
      return {kHeaderBytes, bound_of<Format::Pcx>};
  }
  return {};
}

}  // namespace

hostio::Status read_input(const std::string& name, Format format, std::vector<uint8_t>& out) {
  hostio::Status s = name == "-" ? hostio::read_all(STDIN_FILENO, out, read_bound(format))
                                 : hostio::read_file(name, out, read_bound(format));
  if (s.code() != hostio::StatusCode::TooLarge) return s;
  // Refused by its header, before the rest is read: a picture of too many pixels is said so at once.
  if (const formats::Status refusal = formats::header_refusal(format, out); !refusal.ok()) {
    out.clear();
    return hostio::Status::error(hostio::StatusCode::TooLarge, refusal.message());
  }
  std::string message;
  if (format == Format::Qim) message = formats::other_kind(out);
  if (message.empty()) {
    message = std::string("not a ") + formats::format_name(format) + " file";
    // A file that starts as one of its kind is one no longer than its header allows.
    if (formats::has_signature(format, out)) message += " (" + s.message() + ")";
  }
  out.clear();
  return hostio::Status::error(hostio::StatusCode::TooLarge, message);
}

hostio::Status read_picture(const std::string& name, std::vector<uint8_t>& out) {
  const hostio::ReadBound bound{kHeaderBytes, formats::largest_picture};
  hostio::Status s =
      name == "-" ? hostio::read_all(STDIN_FILENO, out, bound) : hostio::read_file(name, out, bound);
  if (s.code() != hostio::StatusCode::TooLarge) return s;
  const formats::Kind kind = formats::sniff(out);
  // The kinds with a decoder of the formats library's own say a picture of too many pixels at once.
  for (const auto& [own, format] :
       {std::pair{formats::Kind::Png, Format::Png}, std::pair{formats::Kind::Pnm, Format::Pnm},
        std::pair{formats::Kind::Pcx, Format::Pcx}}) {
    if (kind != own) continue;
    if (const formats::Status refusal = formats::header_refusal(format, out); !refusal.ok()) {
      out.clear();
      return hostio::Status::error(hostio::StatusCode::TooLarge, refusal.message());
    }
  }
  const std::string message =
      kind == formats::Kind::Unknown
          ? std::string(kNoKnownKind)
          : std::string("not a ") + formats::kind_name(kind) + " file (" + s.message() + ")";
  out.clear();
  return hostio::Status::error(hostio::StatusCode::TooLarge, message);
}

hostio::Status read_input(const std::string& name, std::vector<uint8_t>& out) {
  return read_input(name, Format::Qim, out);
}

}  // namespace qim::host
