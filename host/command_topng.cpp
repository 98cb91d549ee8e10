// qim topng: QIM pictures to PNG files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "lib/formats/png_file.h"
#include "lib/formats/qim_file.h"

namespace qim::host {

namespace {

hostio::Status convert(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options&) {
  formats::Result<formats::Indexed> picture = formats::decode_qim(in);
  if (!picture.ok()) return host_status(picture.status());
  formats::Result<std::vector<uint8_t>> png = formats::encode_png(picture.value());
  if (!png.ok()) return host_status(png.status());
  out = std::move(png.value());
  return {};
}

int run(const Options& o) {
  return run_batch(o, {.extension = ".png", .input = formats::Format::qim, .convert = convert});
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
