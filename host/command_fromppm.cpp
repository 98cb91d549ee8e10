// qim fromppm: netpbm pictures to QIM files.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "host/from_picture.h"

namespace qim::host {

namespace {

// A thin adapter: it drops the file name, which pnm_to_qim does not take, and hands on the status,
// so that a failed conversion reaches run_batch as it is.
hostio::Status convert(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options& o) {
  return pnm_to_qim(in, out, o);
}

// One input format, Pnm, covers PPM, PGM and PBM alike; nothing here tells them apart.
int run(const Options& o) {
  return run_batch(o, {.extension = ".qim", .input = formats::Format::Pnm, .convert = convert});
}

}  // namespace

const Command kFromppmCommand{
    .name = "fromppm",
    .summary = "PPM, PGM or PBM to QIM",
    .usage =
        "Usage: qim fromppm [OPTION]... [FILE]...\n"
        "Converts netpbm pictures (PPM, PGM or PBM, raw or plain) to QIM files (FILE.qim).\n",
    .options = from_picture_options(),
    .notes = {kFromNote, kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
