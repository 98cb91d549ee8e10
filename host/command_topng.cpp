// qim topng: QIM pictures to PNG files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "lib/formats/png_file.h"

namespace qim::host {

namespace {

// encode_png writes RGB pictures too: this is the one for the suite's pictures.
constexpr formats::Result<std::vector<uint8_t>> (*kEncode)(const formats::Indexed&) = formats::encode_png;

int run(const Options& o) {
  return run_batch(o, {.extension = ".png", .input = formats::Format::Qim, .convert = from_qim<kEncode>});
}

}  // namespace

const Command kTopngCommand{
    .name = "topng",
    .summary = "QIM to 4-bit palette PNG, equal to a screenshot of the picture",
    .usage =
        "Usage: qim topng [OPTION]... [FILE]...\n"
        "Converts QIM pictures to 4-bit palette PNG files (FILE.png): a 16-entry palette of the colours as\n"
        "the screen shows them (a 6-bit value v as (v << 2) | (v >> 4)), the colour numbers as pixels.\n",
    .options = conversion_options(),
    .notes = {kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
