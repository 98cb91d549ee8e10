// qim toppm: QIM pictures to PPM files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "lib/formats/netpbm.h"
#include "lib/formats/qim_file.h"

namespace qim::host {

namespace {

hostio::Status convert(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options&) {
  formats::Result<formats::Indexed> picture = formats::decode_qim(in);
  if (!picture.ok()) return host_status(picture.status());
  out = formats::encode_ppm(picture.value());
  return {};
}

int run(const Options& o) {
  return run_batch(o, {.extension = ".ppm", .input = formats::Format::qim, .convert = convert});
}

}  // namespace

const Command kToppmCommand{
    .name = "toppm",
    .summary = "QIM to PPM (netpbm)",
    .usage =
        "Usage: qim toppm [OPTION]... [FILE]...\n"
        "Converts QIM pictures to PPM files (FILE.ppm, netpbm's raw format, maxval 255), the colours as\n"
        "the screen shows them.\n",
    .options = conversion_options(),
    .notes = {kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
