// The command line of `qim`: a command, its options from the option table, its operands. Each command
// is declared once (commands.h) with the options it takes; the parser (getopt_long) reads the command
// line from them, and --help prints them. --help is also the man pages (help2man makes them).
//
// Exit status of every command: 0 when all went well, 1 when any file failed (the others are still
// done) or standard output could not be written, 2 for a bad command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/qim_quantize.h"

namespace qim::host {

inline constexpr int kOk = 0, kFailed = 1, kUsage = 2;

struct Options {
  std::vector<std::string> files;
  std::string output;        // -o
  bool output_file = false;  // -o names the one output, not a directory
  bool force = false;
  bool verbose = false;
  bool quiet = false;
  bool json = false;
  bool help = false;
  bool version = false;
  bool quantize = false;
  int size = 0;
  unsigned jobs = 0;              // 0: one a core
  std::string scaling = "whole";  // qim show: whole factors, or the smooth fit
  QuantizeOptions quantizing;
};

struct Option;

// One command line being read: the options so far, and the option at hand as it was spelled.
struct Parse {
  Options& o;
  const Option* option = nullptr;
  std::string spelled;  // "-o" or "--output"
  bool geometry_given = false;

  std::string missing() const;
};

struct Option {
  char short_name = '\0';         // '\0': a long name only
  const char* long_name = "";     // without the dashes
  const char* value = nullptr;    // the value's name in the help ("DIR"), nullptr for a flag
  const char* needs = nullptr;    // a missing value, as the message calls it ("a directory")
  const char* help = "";          // lines after the first are indented to the help's column
  bool Options::*flag = nullptr;  // a flag that only sets this
  std::string (*apply)(Parse& p, const std::string& value) = nullptr;  // else: empty, or the message
};

struct Command {
  const char* name = "";
  const char* summary = "";  // its line in 'qim --help'
  const char* usage = "";    // the Usage line and description
  std::vector<const Option*> options{};
  std::vector<const char*> notes{};                  // paragraphs after the options
  std::string (*check)(const Options& o) = nullptr;  // the operands beyond the least, or nullptr
  int (*run)(const Options& o) = nullptr;
  std::size_t least_files = 1;
  bool reads_stdin = false;  // no FILE and standard input not a terminal: it is the one FILE
};

// The options more than one command takes.
extern const Option kHelp, kVersion, kOutput, kForce, kJobs, kListFiles, kQuiet;
// -q and -v of a command that has nothing to leave out or to add: taken, so that a script can pass the
// same options to any command.
extern const Option kNothingMore, kNothingLess;
// The options of the conversions: output, force, jobs, -v, -q, help, version.
std::vector<const Option*> conversion_options();

// Empty on success, else the message for a bad command line. The options are GNU's: bundled short
// ones (-fo DIR), values joined or apart (-oDIR, --output=DIR, --output DIR), options after operands,
// and "--" before operands that start with a dash.
std::string parse(const Command& command, const std::vector<std::string>& args, Options& o);

// An option as its help names it: "  -o, --output=DIR".
std::string option_label(const Option& option);
// The help's lines of one entry: its label, then its text from `column` on, the text's later lines
// indented to the same column.
std::string help_entry(const std::string& label, const char* text, std::size_t column);

// A whole number from `low` to `high`, or false.
bool whole_number(const std::string& value, long low, long high, long& out);

}  // namespace qim::host
