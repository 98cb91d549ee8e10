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
    case Format::qim:
      return {128, bound_of<Format::qim>};  // enough to tell another kind of picture (a PCX header)
    case Format::png:
      return {kHeaderBytes, bound_of<Format::png>};
    case Format::pnm:
      return {kHeaderBytes, bound_of<Format::pnm>};
    case Format::pcx:
      return {kHeaderBytes, bound_of<Format::pcx>};
  }
  return {};
}

}  // namespace

hostio::Status read_input(const std::string& name, Format format, std::vector<uint8_t>& out) {
  hostio::Status s = name == "-" ? hostio::read_all(STDIN_FILENO, out, read_bound(format))
                                 : hostio::read_file(name, out, read_bound(format));
  if (s.code() != hostio::StatusCode::too_large) return s;
  // Refused by its header, before the rest is read: a picture of too many pixels is said so at once.
  if (const formats::Status refusal = formats::header_refusal(format, out); !refusal.ok()) {
    out.clear();
    return hostio::Status::error(hostio::StatusCode::too_large, refusal.message());
  }
  std::string message;
  if (format == Format::qim) message = formats::other_kind(out);
  if (message.empty()) {
    message = std::string("not a ") + formats::format_name(format) + " file";
    // A file that starts as one of its kind is one no longer than its header allows.
    if (formats::has_signature(format, out)) message += " (" + s.message() + ")";
  }
  out.clear();
  return hostio::Status::error(hostio::StatusCode::too_large, message);
}

hostio::Status read_picture(const std::string& name, std::vector<uint8_t>& out) {
  const hostio::ReadBound bound{kHeaderBytes, formats::largest_picture};
  hostio::Status s =
      name == "-" ? hostio::read_all(STDIN_FILENO, out, bound) : hostio::read_file(name, out, bound);
  if (s.code() != hostio::StatusCode::too_large) return s;
  const formats::Kind kind = formats::sniff(out);
  // The kinds with a decoder of the formats library's own say a picture of too many pixels at once.
  for (const auto& [own, format] :
       {std::pair{formats::Kind::png, Format::png}, std::pair{formats::Kind::pnm, Format::pnm},
        std::pair{formats::Kind::pcx, Format::pcx}}) {
    if (kind != own) continue;
    if (const formats::Status refusal = formats::header_refusal(format, out); !refusal.ok()) {
      out.clear();
      return hostio::Status::error(hostio::StatusCode::too_large, refusal.message());
    }
  }
  const std::string message =
      kind == formats::Kind::unknown
          ? std::string(kNoKnownKind)
          : std::string("not a ") + formats::kind_name(kind) + " file (" + s.message() + ")";
  out.clear();
  return hostio::Status::error(hostio::StatusCode::too_large, message);
}

hostio::Status read_input(const std::string& name, std::vector<uint8_t>& out) {
  return read_input(name, Format::qim, out);
}

}  // namespace qim::host
