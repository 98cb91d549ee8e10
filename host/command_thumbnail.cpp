// qim thumbnail: a PNG thumbnail of a QIM picture, for file managers (desktop/qim.thumbnailer).
#include <iostream>
#include <string>
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "host/input_files.h"
#include "host/messages.h"
#include "hostio/files.h"
#include "hostio/signals.h"
#include "lib/formats/png_file.h"
#include "lib/formats/qim_file.h"
#include "lib/formats/thumbnail.h"

namespace qim::host {

namespace {

using hostio::Status;

const Option kSize{.short_name = 's',
                   .long_name = "size",
                   .value = "SIZE",
                   .needs = "a size",
                   .help = "largest width and height of the thumbnail (1 and up)",
                   .apply = [](Parse& p, const std::string& value) {
                     long v = 0;
                     // Starting at 1 keeps 0 free to mean that no size was given, which
                     // check_thumbnail relies on.
                     if (!whole_number(value, 1, 100000, v)) return "bad size '" + value + "'";
                     p.o.size = static_cast<int>(v);
                     return std::string();
                   }};

const Option kThumbnailVerbose{.short_name = 'v',
                               .long_name = "verbose",
                               .help = "name the input and the output on standard error when it is done",
                               .flag = &Options::verbose};

// Neither rule can be left to parse: -s is an option the command cannot do without, and
// `least_files` sets a lower bound, not an exact count. run_thumbnail takes both operands by index
// on the strength of this test.
std::string check_thumbnail(const Options& o) {
  if (o.size == 0) return "no size given (-s SIZE)";
  if (o.files.size() != 2) return "needs one input and one output";
  return {};
}

int run_thumbnail(const Options& o) {
  const hostio::SignalScope signals(hostio::SignalPolicy::EndNow);
  const std::string& input = o.files[0];
  const std::string& output = o.files[1];
  // The output is compared with the input before anything is read or written, since an existing
  // output is replaced without asking and the input would be lost.
  const Inputs inputs({input});
  if (const std::string* over = inputs.written_over_by(output)) {
    report(output == "-" ? "standard output" : output, writes_over(*over, true));
    return kFailed;
  }
  std::vector<uint8_t> bytes;
  Status read = read_input(input, bytes);
  // The result must start out as something, so it starts as an error. That error is never shown: a
  // good read overwrites it, and after a failed one `read` itself is reported.
  formats::Result<formats::Indexed> picture = formats::Status(formats::Error::Truncated);
  if (read.ok()) {
    picture = formats::decode_qim(bytes);
    // The decoder's status goes into `read`, so one branch below reports both an unreadable file
    // and a damaged picture under the input's name.
    read = host_status(picture.status());
  }
  if (!read.ok()) {
    report(input, read);
    return kFailed;
  }
  // A file manager asks for many thumbnails at once: a quick zlib level, the file is small anyway.
  formats::Result<std::vector<uint8_t>> encoded =
      formats::encode_png(formats::thumbnail(picture.value(), o.size));
  // From here on failures are reported under the output's name, as the input has been read and
  // decoded.
  if (!encoded.ok()) {
    report(output, host_status(encoded.status()));
    return kFailed;
  }
  const std::vector<uint8_t>& png = encoded.value();
  // For "-" a failed write shows up in g_out's own error state, so it is asked for; a file's
  // failure comes back as a status. Either one ends the run with kFailed, before the -v line.
  if (output == "-") {
    g_out.put(png);
    if (!g_out.error().ok()) return kFailed;
  } else if (const Status written = hostio::write_file_atomically(output, png, hostio::Existing::Replace);
             !written.ok()) {
    report(output, written);
    return kFailed;
  }
  // Written to standard error, so that it cannot mix with the PNG when the output is "-". -q wins
  // over -v when both are given.
  if (o.verbose && !o.quiet)
    std::cerr << "qim: " << shown_name(input) << " -> " << (output == "-" ? "standard output" : output)
              << "\n";
  return kOk;
}

}  // namespace

// The output is an operand, not -o, and there is no --force: replacing an existing thumbnail is
// the rule here. A call without operands gets parse's "no file given" before check_thumbnail runs.
const Command kThumbnailCommand{
    .name = "thumbnail",
    .summary = "a PNG thumbnail, for file managers",
    .usage =
        "Usage: qim thumbnail -s SIZE INPUT OUTPUT\n"
        "Writes a PNG thumbnail of a QIM picture, at most SIZE pixels wide and high (never more than\n"
        "640x480), each pixel the average of those it covers; OUTPUT is written whole or not at all, and\n"
        "replaced if it exists (never when it is INPUT itself). The thumbnailer of file managers runs "
        "this.\n",
    .options = {&kSize, &kThumbnailVerbose, &kNothingLess, &kHelp, &kVersion},
    .check = check_thumbnail,
    .run = run_thumbnail,
};

}  // namespace qim::host
