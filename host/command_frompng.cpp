// qim frompng: PNG pictures to QIM files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "host/from_picture.h"

namespace qim::host {

namespace {

// The name is left unnamed because png_to_qim has no use for it; the parameter stays so that the
// function has the same shape as the other commands' `convert`.
hostio::Status convert(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options& o) {
  return png_to_qim(in, out, o);
}

// The result of run_batch is returned unchanged as the command's exit status.
int run(const Options& o) {
  return run_batch(o, {.extension = ".qim", .input = formats::Format::Png, .convert = convert});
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
