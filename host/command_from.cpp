// qim from: pictures of every kind the tool reads to QIM files, each read as its contents say (never by
// its name).
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "host/from_picture.h"

namespace qim::host {

namespace {

// The name goes along with the bytes because picture_to_qim takes it, unlike png_to_qim and
// pnm_to_qim, which need the bytes alone.
hostio::Status convert(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                       const Options& o) {
  return picture_to_qim(name, in, out, o);
}

// `by_contents` stands where the single-format commands name an `input` format: no one format can
// be set for the batch, so the choice is left to each file.
int run(const Options& o) {
  return run_batch(o, {.extension = ".qim", .by_contents = true, .convert = convert});
}

// print_help appends the notes one after another with nothing between them, so the text brings its
// own blank line at the start and its own newline at the end.
const char kKindsNote[] =
    "\n"
    "The kind of each file is told by its first bytes, never by its name: PNG and netpbm pictures are\n"
    "converted as frompng and fromppm convert them, PCX files as frompcx does (a 640x480 four-plane\n"
    "file exactly as PCX2QIM), and JPEG, GIF (its first picture), BMP, TIFF (its first page) and WebP\n"
    "(its first frame) as RGB pictures, their transparency shown on the --border colour. A file of\n"
    "any other kind is refused. Besides the bounds below, a JPEG file is read up to 8 bytes for each\n"
    "sample of its frame and 16 MiB, a BMP file up to its pixel data at its longest, a WebP file its\n"
    "RIFF size; GIF and TIFF files, whose headers do not say, up to 512 MiB.\n";

}  // namespace

// With `reads_stdin` set and `least_files` left at 1, parse adds "-" when no file is given and
// standard input is not a terminal; on a terminal it answers "no file given".
const Command kFromCommand{
    .name = "from",
    .summary = "any picture (PNG, netpbm, PCX, JPEG, GIF, BMP, TIFF, WebP) to QIM",
    .usage =
        "Usage: qim from [OPTION]... [FILE]...\n"
        "Converts pictures of every kind qim reads to QIM files (FILE.qim).\n",
    .options = from_picture_options(),
    .notes = {kKindsNote, kFromNote, kInputsNote},
    .run = run,
    .reads_stdin = true,
};

}  // namespace qim::host
