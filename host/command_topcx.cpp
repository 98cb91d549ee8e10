// qim topcx: QIM pictures to PCX files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "lib/formats/pcx_file.h"
#include "lib/formats/qim_file.h"

namespace qim::host {

namespace {

hostio::Status convert(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options&) {
  formats::Result<formats::Indexed> picture = formats::decode_qim(in);
  if (!picture.ok()) return host_status(picture.status());
  out = formats::encode_pcx(picture.value());
  return {};
}

int run(const Options& o) {
  return run_batch(o, {.extension = ".pcx", .input = formats::Format::qim, .convert = convert});
}

}  // namespace

const Command kTopcxCommand{
    .name = "topcx",
    .summary = "QIM to a 640x480 four-plane PCX file that PCX2QIM reads back",
    .usage =
        "Usage: qim topcx [OPTION]... [FILE]...\n"
        "Converts QIM pictures to 640x480 PCX files with four bit planes (FILE.pcx), the kind PCX2QIM\n"
        "converts; PCX2QIM turns one back into the same QIM file.\n",
    .options = conversion_options(),
    .notes = {kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
