// qim info: what each QIM file holds, complete or what is wrong, one line a file (or JSON).
#include <string>
#include <vector>

#include "host/batch.h"
#include "host/commands.h"
#include "host/input_files.h"
#include "host/messages.h"
#include "lib/formats/qim_file.h"

namespace qim::host {

namespace {

using hostio::Status;

// The same letter and the same field as kListFiles, but declared apart because -v means more
// detail here, not a line for each file done.
const Option kVerbose{.short_name = 'v',
                      .long_name = "verbose",
                      .help =
                          "also the palette (6-bit and 8-bit values) and, per plane, the record's words,\n"
                          "literals and runs",
                      .flag = &Options::verbose};

const Option kInfoQuiet{.short_name = 'q',
                        .long_name = "quiet",
                        .help = "only the files that are not complete; the exit status says whether any is",
                        .flag = &Options::quiet};

const Option kJson{.long_name = "json",
                   .help = "one JSON array of objects, one a file, for scripts",
                   .flag = &Options::json};

// Files are taken in the order given, and one that fails does not stop the rest. Once `status` is
// kFailed it stays so, whatever follows.
int run_info(const Options& o) {
  // Tested before the "[" is written, so a refusal leaves no opened array on standard output.
  if (refused_outright(Inputs(o.files), true)) return kFailed;
  int status = kOk;
  bool first = true;
  if (o.json) g_out.put("[");
  for (const std::string& name : o.files) {
    std::vector<uint8_t> bytes;
    // A file that cannot be read is reported and gets no object in the JSON array; `first` keeps
    // its value, so the next object still gets the right separator.
    if (const Status read = read_input(name, bytes); !read.ok()) {
      report(name, read);
      status = kFailed;
      continue;
    }
    const formats::Inspection in = formats::inspect(bytes);
    // The status is set before the quiet test. The `continue` for a complete file also skips
    // `first = false`, since nothing was printed for it.
    if (!in.clean()) status = kFailed;
    if (o.quiet && in.clean()) continue;
    const std::string shown = shown_name(name);
    // The separator goes before each object, not after, because it is not known whether a later
    // file will print one. Two objects give "[", "\n  A", ",\n  B" and "\n]\n".
    if (o.json) {
      g_out.put((first ? "\n  " : ",\n  ") + formats::info_json(shown, in, o.verbose));
    } else {
      g_out.put(formats::info_line(shown, in) + "\n");
      if (o.verbose) g_out.put(formats::info_details(in));
    }
    first = false;
  }
  // When no object was printed, as when -q finds every file complete, the bracket closes on the
  // same line and the output is "[]", still valid JSON.
  if (o.json) g_out.put(first ? "]\n" : "\n]\n");
  return status;
}

}  // namespace

// No `check` is needed: any number of files is taken, and parse supplies "-" for none when
// standard input is not a terminal.
const Command kInfoCommand{
    .name = "info",
    .summary = "size of each file, and whether it is complete or what is wrong",
    .usage =
        "Usage: qim info [OPTION]... [FILE]...\n"
        "Describes QIM files, one line each: the size, and 'complete' or what is wrong (truncated palette,\n"
        "truncated plane N, a plane record that overflows, trailing bytes, another kind of picture).\n",
    .options = {&kVerbose, &kInfoQuiet, &kJson, &kHelp, &kVersion},
    .notes =
        {"\nWithout FILE, standard input is read when it is not a terminal. A file of more than 372792 "
         "bytes\n"
         "(the longest records and 64 KiB of trailing bytes) is not a QIM file.\n",
         "\nExit status: 0 when every file is complete, 1 when any file is damaged or cannot be read, 2 for\n"
         "a bad command line.\n"},
    .run = run_info,
    .reads_stdin = true,
};

}  // namespace qim::host
