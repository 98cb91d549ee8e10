// qim toppm: QIM pictures to PPM files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "lib/formats/netpbm.h"

namespace qim::host {

namespace {

// encode_ppm goes in by name, while topng needs a typed pointer to pick among the overloads of
// encode_png.
int run(const Options& o) {
  return run_batch(
      o, {.extension = ".ppm", .input = formats::Format::Qim, .convert = from_qim<formats::encode_ppm>});
}

}  // namespace

// The extern declaration in commands.h gives this const external linkage; without that include it
// would stay private to this file.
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
