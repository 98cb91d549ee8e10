// qim frompng: PNG pictures to QIM files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "host/from_picture.h"
#include "lib/formats/png_file.h"
#include "lib/formats/qim_file.h"

namespace qim::host {

namespace {

// A palette PNG keeps its colour numbers, unless they make a marker word; pictures without a palette
// are numbered as they come, and renumbered likewise, so that the QIM file shows every pixel as given.
hostio::Status convert(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options& o) {
  formats::Result<formats::DecodedPng> decoded = formats::decode_png(in);
  if (!decoded.ok()) return host_status(decoded.status());
  if (decoded.value().is_indexed) {
    out = formats::encode_qim(std::move(decoded.value().indexed));
    return {};
  }
  Indexed picture;
  if (std::string error = to_qim_picture(decoded.value().image, o, picture); !error.empty())
    return hostio::Status::error(hostio::StatusCode::format, error);
  out = formats::encode_qim(std::move(picture));
  return {};
}

int run(const Options& o) {
  return run_batch(o, {.extension = ".qim", .input = formats::Format::png, .convert = convert});
}

}  // namespace

const Command kFrompngCommand{
    .name = "frompng",
    .summary = "PNG to QIM",
    .usage = "Usage: qim frompng [OPTION]... [FILE]...\nConverts PNG pictures to QIM files (FILE.qim).\n",
    .options = from_picture_options(),
    .notes = {kFromNote, kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
