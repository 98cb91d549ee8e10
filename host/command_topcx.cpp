// qim topcx: QIM pictures to PCX files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "lib/formats/pcx_file.h"

namespace qim::host {

namespace {

// The encoder is a template argument of from_qim, so the command needs no `convert` function of
// its own, as the commands that read pictures do.
int run(const Options& o) {
  return run_batch(
      o, {.extension = ".pcx", .input = formats::Format::Qim, .convert = from_qim<formats::encode_pcx>});
}

}  // namespace

// Takes the plain conversion options, not from_picture_options as the commands towards QIM do.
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
