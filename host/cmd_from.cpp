// qim from (cmd_from.h).
#include "host/cmd_from.h"

#include "lib/formats/readers/image_read.h"
#include "lib/pcx/pcx_decode.h"

namespace qim::host {

// PNG and netpbm files go by their first bytes alone. Contents of no known kind take kReaders too,
// and decode_any has the message for them.
FromPath from_path(std::span<const uint8_t> file) {
  switch (readers::sniff(file)) {
    case readers::Format::kPng:
      return FromPath::kPng;
    case readers::Format::kPnm:
      return FromPath::kPnm;
    case readers::Format::kPcx:
      // Being PCX is not enough for the exact path: a file whose header fails this check is still
      // a PCX picture, so it goes to the readers instead of being refused here.
      return pcx::check_header(file).ok() ? FromPath::kPcxScreen : FromPath::kReaders;
    default:
      return FromPath::kReaders;
  }
}

std::string decode_any(std::span<const uint8_t> file, std::array<uint8_t, 3> background, RgbImage& out) {
  // Sniffed here as well, because a failed read needs the format's name for its message. `out` is
  // written only after a successful read, so a failure leaves the caller's picture as it was.
  const readers::Format format = readers::sniff(file);
  const readers::ReadResult r = readers::read_image(file, readers::Limits{kFromMaxDecodedBytes});
  if (!r.ok()) {
    if (format == readers::Format::kUnknown) return "not a picture in a format qim reads";
    return "not a readable " + std::string(readers::name(format)) + " picture: " + r.what();
  }
  out.width = r.image.width;
  out.height = r.image.height;
  out.rgb = readers::to_rgb(r.image, background);
  return {};
}

}  // namespace qim::host
