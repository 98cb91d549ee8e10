/*
 * Turns a command's table of options into getopt_long's two tables, runs getopt over the arguments
 * and writes what it finds into Options. An option either sets one bool through its `flag` pointer
 * or has its value judged by `apply`, which returns an empty string or the message for the user.
 * The operands are gathered after the options, and then the rules that depend on both are tested.
 * The same Option entries feed the help through option_label and help_entry, so parsing and help
 * cannot list different options.
 */
#include "host/command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qim::host {

// `option` and `spelled` must be set first, as parse does before it calls this or any `apply`. For
// -j it gives "option -j needs a number of jobs".
std::string Parse::missing() const {
  return "option " + spelled + " needs " + option->needs;
}

// The number must reach the end of the text: "12x" stops at the x and is refused. strtol turns an
// overflowing number into LONG_MAX or LONG_MIN, which the range test refuses while the bounds lie
// inside those. `out` is left alone on failure.
bool whole_number(const std::string& value, long low, long high, long& out) {
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

const Option kHelp{
    .short_name = 'h', .long_name = "help", .help = "display this help and exit", .flag = &Options::help};

const Option kVersion{
    .long_name = "version", .help = "output version information and exit", .flag = &Options::version};

const Option kOutput{.short_name = 'o',
                     .long_name = "output",
                     .value = "PATH",
                     .needs = "a file or directory",
                     .help =
                         "with one input, the output's name; else a directory that the outputs go\n"
                         "into instead of beside their inputs. '-' writes the one output to standard\n"
                         "output",
                     .apply = [](Parse& p, const std::string& value) {
                       // An empty `output` means that -o was not given, so an empty value is
                       // refused as a missing one instead of being silently ignored.
                       if (value.empty()) return p.missing();
                       p.o.output = value;
                       return std::string();
                     }};

const Option kForce{
    .short_name = 'f', .long_name = "force", .help = "replace existing outputs", .flag = &Options::force};

const Option kJobs{.short_name = 'j',
                   .long_name = "jobs",
                   .value = "N",
                   .needs = "a number of jobs",
                   .help =
                       "convert N files at a time (default: one a processor core); outputs,\n"
                       "messages and exit status are those of one at a time",
                   .apply = [](Parse& p, const std::string& value) {
                     long n = 0;
                     // The lowest value is 1 because 0 in `jobs` stands for one a core, the
                     // default.
                     if (!whole_number(value, 1, 4096, n)) return "bad number of jobs '" + value + "'";
                     p.o.jobs = static_cast<unsigned>(n);
                     return std::string();
                   }};

const Option kListFiles{.short_name = 'v',
                        .long_name = "verbose",
                        .help = "name each file on standard error as it is done",
                        .flag = &Options::verbose};

const Option kQuiet{.short_name = 'q',
                    .long_name = "quiet",
                    .help = "say nothing but errors (no progress line on a terminal)",
                    .flag = &Options::quiet};

const Option kNothingMore{.short_name = 'v',
                          .long_name = "verbose",
                          .help = "taken, changes nothing: there is no more to say",
                          .flag = &Options::verbose};

const Option kNothingLess{.short_name = 'q',
                          .long_name = "quiet",
                          .help = "taken, changes nothing: nothing but errors is said anyway",
                          .flag = &Options::quiet};

std::vector<const Option*> conversion_options() {
  return {&kOutput, &kForce, &kJobs, &kListFiles, &kQuiet, &kHelp, &kVersion};
}

// An option without a short name gets six spaces, the width of "  -o, ", so that the long names
// line up.
std::string option_label(const Option& option) {
  std::string label = option.short_name != '\0' ? std::string("  -") + option.short_name + ", " : "      ";
  label += std::string("--") + option.long_name;
  if (option.value != nullptr) label += std::string("=") + option.value;
  return label;
}

// `column` must be no less than the label's size: the difference is unsigned and would wrap to a
// huge padding. The text needs no newline at its end, as one is added here.
std::string help_entry(const std::string& label, const char* text, std::size_t column) {
  std::string line = label + std::string(column - label.size(), ' ');
  for (const char* c = text; *c != '\0'; ++c) {
    line += *c;
    if (*c == '\n') line += std::string(column, ' ');
  }
  return line + "\n";
}

std::string parse(const Command& command, const std::vector<std::string>& args, Options& o) {
  Parse p{o, nullptr, {}, false};
  std::string short_options = ":";  // ':' first: a missing value is told apart from an unknown option
  std::vector<struct option> long_options;
  // 256 lies above the letters used as short names, so the two kinds of value cannot meet: a
  // long-only option at index 2 gets 258.
  constexpr int kLongOnly = 256;  // getopt's value of the option at index i without a short name: 256 + i
  for (std::size_t i = 0; i < command.options.size(); ++i) {
    const Option& option = *command.options[i];
    const int value = option.short_name != '\0' ? option.short_name : kLongOnly + static_cast<int>(i);
    if (option.short_name != '\0') {
      // getopt reads a ':' after a letter as "takes a value", so -o becomes "o:" and -f just "f".
      short_options += option.short_name;
      if (option.value != nullptr) short_options += ':';
    }
    long_options.push_back(
        {option.long_name, option.value != nullptr ? required_argument : no_argument, nullptr, value});
  }
  // getopt_long finds the end of the table by this entry of zeros.
  long_options.push_back({nullptr, 0, nullptr, 0});
  // Works out each value by the same formula as the loop above; the two must be changed together.
  const auto option_of = [&](int value) -> const Option* {
    for (std::size_t i = 0; i < command.options.size(); ++i) {
      const Option* option = command.options[i];
      if (value == (option->short_name != '\0' ? option->short_name : kLongOnly + static_cast<int>(i)))
        return option;
    }
    return nullptr;
  };

  // getopt skips the first word as the program's name. The pointers in `argv` lead into these
  // strings, so `storage` must not grow or change once they are taken.
  std::vector<std::string> storage = {std::string("qim ") + command.name};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());
  opterr = 0;
  optind = 0;  // 0, not 1: glibc's getopt starts afresh
  for (;;) {
    int index = -1;
    const int got = getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), &index);
    if (got == -1) break;
    const char* word = argv[static_cast<std::size_t>(optind - 1)];  // the argument getopt last read
    const bool long_form = word != nullptr && std::strncmp(word, "--", 2) == 0;
    if (got == '?') {
      if (long_form) return "unknown option " + std::string(word);
      return std::string("unknown option -") + static_cast<char>(optopt);
    }
    // For a missing value getopt returns ':' and leaves the option's own value in `optopt`.
    const Option* option = option_of(got == ':' ? optopt : got);
    if (option == nullptr) return "unknown option " + std::string(word);
    p.option = option;
    p.spelled = long_form ? std::string("--") + option->long_name : std::string{'-', option->short_name};
    // Tested before `apply`, which therefore sees only values that were given, though they may be
    // empty, as in --output=.
    if (got == ':') return p.missing();
    // An option without a `flag` must have an `apply`, since it is called without a test.
    if (option->flag != nullptr) {
      o.*option->flag = true;
    } else if (std::string error = option->apply(p, optarg != nullptr ? optarg : ""); !error.empty()) {
      return error;
    }
  }
  // getopt_long has by now moved the operands behind the options, so those written before an
  // option are found here too.
  for (int i = optind; i < argc; ++i) o.files.push_back(argv[static_cast<std::size_t>(i)]);
  // Help and version need no operands, so they leave before the tests that would refuse a line
  // without files.
  if (o.help || o.version) return {};
  // Comes before the count below, so that the "-" it adds satisfies `least_files`.
  if (o.files.empty() && command.reads_stdin && ::isatty(STDIN_FILENO) != 1) o.files.push_back("-");
  if (o.files.size() < command.least_files) return "no file given";
  if (command.check != nullptr) {
    if (std::string error = command.check(o); !error.empty()) return error;
  }
  if (o.output == "-" && o.files.size() > 1) return "'-o -' takes a single input";
  // A path that is not an existing directory is taken as the name of the one output: with a.png
  // alone, "-o new.qim" sets `output_file`; with a.png and b.png it is refused. An existing
  // directory leaves the flag false.
  if (!o.output.empty() && o.output != "-" && !std::filesystem::is_directory(o.output)) {
    if (o.files.size() > 1) return "'" + o.output + "' is not a directory";
    o.output_file = true;  // the one output's name
  }
  return {};
}

}  // namespace qim::host
