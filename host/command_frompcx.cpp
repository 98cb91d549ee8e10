// qim frompcx: PCX files of every common kind to QIM files; the 640x480 four-plane kind as PCX2QIM
// converts it.
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "host/from_picture.h"

namespace qim::host {

namespace {

// The options are passed on for the PCX kinds that are converted as pictures of their colours; by
// the usage text below, the 640x480 four-plane kind comes out the same whatever they are.
hostio::Status convert(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options& o) {
  return pcx_to_qim(name, in, out, o);
}

// Naming Pcx as the batch's input is what sets this command apart from `from`, which gives no
// format and goes by contents.
int run(const Options& o) {
  return run_batch(o, {.extension = ".qim", .input = formats::Format::Pcx, .convert = convert});
}

}  // namespace

// The options are those of the other picture commands, so a script can switch between them without
// changing its flags. There is no `check`: any number of files from one up is taken.
const Command kFrompcxCommand{
    .name = "frompcx",
    .summary = "PCX to QIM; the 640x480 four-plane kind as PCX2QIM writes it",
    .usage =
        "Usage: qim frompcx [OPTION]... [FILE]...\n"
        "Converts PCX files to QIM files (FILE.qim). A 640x480 16-colour file with four bit planes becomes\n"
        "byte for byte the file that PCX2QIM writes, whatever the options. Every other common kind (1, 2,\n"
        "4 or 8 bits a pixel in one plane, 3 or 4 planes, 24-bit colour; EGA and CGA header palettes,\n"
        "the 256-colour palette at the end; any size) is read as a picture of its colours and converted\n"
        "as frompng converts one. A file that is no run-length PCX file at all is refused with PCX2QIM's\n"
        "message; one of another kind, with what it is.\n",
    .options = from_picture_options(),
    .notes = {kFromNote, kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
