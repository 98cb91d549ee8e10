#include "host/input_files.h"

#include <unistd.h>

#include "hostio/files.h"
#include "lib/pcx/pcx_decode.h"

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
  // Refused by its header, before the rest is read: a PCX header of another kind is all that its
  // converter needs to say what the file is, in PCX2QIM's words; a picture of too many pixels is
  // said so at once.
  if (format == Format::pcx && formats::has_signature(format, out) && !pcx::check_header(out).ok()) return {};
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

hostio::Status read_input(const std::string& name, std::vector<uint8_t>& out) {
  return read_input(name, Format::qim, out);
}

}  // namespace qim::host
