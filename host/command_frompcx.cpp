// qim frompcx: PCX files to QIM files, as PCX2QIM converts them.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "lib/formats/pcx_file.h"

namespace qim::host {

namespace {

hostio::Status convert(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options&) {
  formats::Result<std::vector<uint8_t>> qim = formats::pcx_to_qim(in, name);
  if (!qim.ok()) return host_status(qim.status());
  out = std::move(qim.value());
  return {};
}

int run(const Options& o) {
  return run_batch(o, {.extension = ".qim", .input = formats::Format::pcx, .convert = convert});
}

}  // namespace

const Command kFrompcxCommand{
    .name = "frompcx",
    .summary = "640x480 four-plane PCX to QIM, as PCX2QIM writes it",
    .usage =
        "Usage: qim frompcx [OPTION]... [FILE]...\n"
        "Converts 640x480 16-colour PCX files with four bit planes to QIM files (FILE.qim), byte for byte\n"
        "the file that PCX2QIM writes. Other kinds of PCX file are refused, with PCX2QIM's message.\n",
    .options = conversion_options(),
    .notes = {kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
