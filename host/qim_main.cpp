// qim: the host tool of the QIM suite. One binary, subcommands; each is declared once, in the table at
// the end, with its options from the option table: the parser reads the command line from them, and
// --help prints them. --help is also the man pages (help2man makes them at build time).
//
// Exit status of every command: 0 when all went well, 1 when any file failed (the others are still
// done), 2 for a bad command line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/qim_core.h"
#include "host/qim_files.h"
#include "host/qim_png.h"
#include "host/qim_quantize.h"
#include "hostio/files.h"
#include "hostio/signals.h"

#ifndef QIM_VERSION
#define QIM_VERSION "0"
#endif
#ifndef QIM_SHOW_RELATIVE
#define QIM_SHOW_RELATIVE "../libexec/qim"
#endif

namespace qim::host {
namespace {

using hostio::Status;
using hostio::StatusCode;

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// ---- the command line of one command ----------------------------------------------------------------

struct Options {
  std::vector<std::string> files;
  std::string output;  // -o
  bool force = false;
  bool verbose = false;
  bool json = false;
  bool help = false;
  int size = 0;
  QuantizeOptions quantize;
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

std::string Parse::missing() const {
  return "option " + spelled + " needs " + option->needs;
}

std::optional<std::array<uint8_t, 3>> parse_colour(std::string text) {
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
  const unsigned long v = std::stoul(text, nullptr, 16);
  return std::array<uint8_t, 3>{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v)};
}

std::string set_geometry(Parse& p, Geometry g) {
  if (p.geometry_given && p.o.quantize.geometry != g) return "--fit and --fill exclude each other";
  p.o.quantize.geometry = g;
  p.geometry_given = true;
  return {};
}

const Option kHelp{
    .short_name = 'h', .long_name = "help", .help = "display this help and exit", .flag = &Options::help};
const Option kOutput{.short_name = 'o',
                     .long_name = "output",
                     .value = "DIR",
                     .needs = "a directory",
                     .help =
                         "write the outputs into DIR instead of beside the inputs; '-' writes the one\n"
                         "output to standard output",
                     .apply = [](Parse& p, const std::string& value) {
                       if (value.empty()) return p.missing();
                       p.o.output = value;
                       return std::string();
                     }};
const Option kForce{
    .short_name = 'f', .long_name = "force", .help = "replace existing outputs", .flag = &Options::force};
const Option kFit{.long_name = "fit",
                  .help = "scale the picture to fit inside 640x480, on a border of --border colour",
                  .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::kFit); }};
const Option kFill{.long_name = "fill",
                   .help = "scale the picture to cover 640x480 and cut off what overhangs",
                   .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::kFill); }};
const Option kBorder{.long_name = "border",
                     .value = "RRGGBB",
                     .needs = "a colour",
                     .help = "border colour for --fit, hexadecimal 8-bit RGB (default 000000)",
                     .apply = [](Parse& p, const std::string& value) {
                       const auto colour = parse_colour(value);
                       if (!colour) return "bad colour '" + value + "' (expected RRGGBB, hexadecimal)";
                       p.o.quantize.border = *colour;
                       return std::string();
                     }};
const Option kNoDither{.long_name = "no-dither",
                       .help =
                           "map each pixel to the nearest of the 16 colours, without Floyd-Steinberg\n"
                           "dithering",
                       .apply = [](Parse& p, const std::string&) {
                         p.o.quantize.dither = false;
                         return std::string();
                       }};
const Option kVerbose{.short_name = 'v',
                      .long_name = "verbose",
                      .help =
                          "also the palette (6-bit and 8-bit values) and, per plane, the record's words,\n"
                          "literals and runs",
                      .flag = &Options::verbose};
const Option kJson{.long_name = "json",
                   .help = "one JSON array of objects, one a file, for scripts",
                   .flag = &Options::json};
const Option kSize{.short_name = 's',
                   .long_name = "size",
                   .value = "SIZE",
                   .needs = "a size",
                   .help = "largest width and height of the thumbnail (1 and up)",
                   .apply = [](Parse& p, const std::string& value) {
                     char* end = nullptr;
                     const long v = std::strtol(value.c_str(), &end, 10);
                     if (value.empty() || *end != '\0' || v < 1 || v > 100000)
                       return "bad size '" + value + "'";
                     p.o.size = static_cast<int>(v);
                     return std::string();
                   }};

// The help's lines of one option: "  -o, --output=DIR  text", the text from the 21st column on.
std::string option_help(const Option& option) {
  constexpr std::size_t kColumn = 20;
  std::string line = option.short_name != '\0' ? std::string("  -") + option.short_name + ", " : "      ";
  line += std::string("--") + option.long_name;
  if (option.value != nullptr) line += std::string("=") + option.value;
  line += std::string(std::max<std::size_t>(2, kColumn - std::min(kColumn, line.size())), ' ');
  for (const char* c = option.help; *c != '\0'; ++c) {
    line += *c;
    if (*c == '\n') line += std::string(kColumn, ' ');
  }
  return line + "\n";
}

// The option of `options` that `spelled` names ("-o" or "--output"), or nullptr.
const Option* find_option(std::span<const Option* const> options, const std::string& spelled) {
  for (const Option* option : options) {
    if (spelled == std::string("--") + option->long_name ||
        (option->short_name != '\0' && spelled == std::string{'-', option->short_name}))
      return option;
  }
  return nullptr;
}

// ---- the commands' reports ----------------------------------------------------------------------------

int usage_error(const std::string& command, const std::string& message) {
  std::cerr << "qim" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
            << "Try 'qim " << (command.empty() ? "" : command + " ") << "--help'.\n";
  return kUsage;
}

void report(const std::string& name, const std::string& message) {
  std::cerr << "qim: " << (name == "-" ? "standard input" : name) << ": " << message << "\n";
}

const char kExists[] = "exists (--force replaces it)";

void report(const std::string& name, const Status& status) {
  report(name, status.code() == StatusCode::exists ? kExists : status.message());
}

// A message that names the file itself (PCX2QIM's "NAME.PCX is ...") is shown as it stands.
void report_whole(const std::string& name, const std::string& shown, const std::string& message) {
  if (message.rfind(shown + " ", 0) == 0) {
    std::cerr << "qim: " << message << "\n";
  } else {
    report(name, message);
  }
}

// The core's bare messages as a status: empty is success.
Status format_status(std::string message) {
  return message.empty() ? Status() : Status::error(StatusCode::format, std::move(message));
}

// ---- info --------------------------------------------------------------------------------------------

int run_info(const Options& o) {
  int status = kOk;
  bool first = true;
  if (o.json) std::cout << "[";
  for (const std::string& name : o.files) {
    std::vector<uint8_t> bytes;
    if (const Status read = read_input(name, bytes); !read.ok()) {
      report(name, read);
      status = kFailed;
      continue;
    }
    const Inspection in = inspect(bytes);
    if (!in.clean()) status = kFailed;
    const std::string shown = name == "-" ? "standard input" : name;
    if (o.json) {
      std::cout << (first ? "\n  " : ",\n  ") << info_json(shown, in, o.verbose);
    } else {
      std::cout << info_line(shown, in) << "\n";
      if (o.verbose) std::cout << info_details(in);
    }
    first = false;
  }
  if (o.json) std::cout << (first ? "]\n" : "\n]\n");
  std::cout.flush();
  return status;
}

// ---- conversions ---------------------------------------------------------------------------------------

// One input's bytes to one output's bytes.
using Convert = std::function<Status(const std::string& name, std::span<const uint8_t> in,
                                     std::vector<uint8_t>& out, const Options& o)>;

int run_batch(const Options& o, const char* extension, const Convert& convert) {
  const hostio::SignalScope signals(hostio::SignalPolicy::end_now);
  const hostio::Existing existing = o.force ? hostio::Existing::replace : hostio::Existing::keep;
  int status = kOk;
  std::vector<uint8_t> in, out;
  for (const std::string& name : o.files) {
    const bool to_stdout = name == "-" || o.output == "-";
    std::string target;
    if (!to_stdout) {
      const std::filesystem::path p(name);
      const std::filesystem::path file = p.stem().string() + extension;
      target = (o.output.empty() ? p.parent_path() / file : std::filesystem::path(o.output) / file).string();
      // Checked before the work, so a batch that would replace nothing costs nothing; the rename checks
      // again without a gap.
      if (!o.force && ::access(target.c_str(), F_OK) == 0) {
        report(target, kExists);
        status = kFailed;
        continue;
      }
    }
    const std::string shown =
        name == "-" ? "standard input" : std::filesystem::path(name).filename().string();
    Status done = read_input(name, in);
    if (done.ok()) {
      out.clear();
      done = convert(shown, in, out, o);
    }
    if (!done.ok()) {
      report_whole(name, shown, done.message());
      status = kFailed;
      continue;
    }
    done = to_stdout ? hostio::write_all(STDOUT_FILENO, out)
                     : hostio::write_file_atomically(target, out, existing);
    if (!done.ok()) {
      report(to_stdout ? "standard output" : target, done);
      status = kFailed;
    }
  }
  return status;
}

// A QIM picture through one of the encoders.
template <std::vector<uint8_t> (*encode)(const Indexed&)>
Status from_qim(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out, const Options&) {
  Indexed picture;
  if (Status s = format_status(decode_qim(in, picture)); !s.ok()) return s;
  out = encode(picture);
  return out.empty() ? Status::error(StatusCode::internal, "cannot encode the picture") : Status();
}

// A palette PNG keeps its colour numbers, unless they make a marker word; pictures without a palette
// are numbered as they come, and renumbered likewise, so that the QIM file shows every pixel as given.
Status encode_indexed(Indexed picture, std::vector<uint8_t>& out) {
  avoid_marker_words(picture);
  out = codec::encode_file(to_picture(picture)).bytes;
  return {};
}

Status from_png(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                const Options& o) {
  DecodedPng decoded;
  if (Status s = decode_png(in, decoded); !s.ok()) return s;
  if (decoded.is_indexed) return encode_indexed(decoded.indexed, out);
  Indexed picture;
  if (Status s = format_status(to_indexed(decoded.image, o.quantize, picture)); !s.ok()) return s;
  return encode_indexed(picture, out);
}

Status from_pnm(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                const Options& o) {
  RgbImage image;
  Indexed picture;
  std::string error = decode_pnm(in, image);
  if (error.empty()) error = to_indexed(image, o.quantize, picture);
  if (!error.empty()) return format_status(error);
  return encode_indexed(picture, out);
}

Status from_pcx(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                const Options&) {
  PcxToQim r = pcx_to_qim(in, name);
  if (!r.error.empty()) return format_status(r.error);
  out = std::move(r.qim);
  return {};
}

int run_topng(const Options& o) {
  return run_batch(o, ".png", from_qim<encode_png>);
}
int run_toppm(const Options& o) {
  return run_batch(o, ".ppm", from_qim<encode_ppm>);
}
int run_topcx(const Options& o) {
  return run_batch(o, ".pcx", from_qim<encode_pcx>);
}
int run_frompng(const Options& o) {
  return run_batch(o, ".qim", from_png);
}
int run_fromppm(const Options& o) {
  return run_batch(o, ".qim", from_pnm);
}
int run_frompcx(const Options& o) {
  return run_batch(o, ".qim", from_pcx);
}

// ---- show ------------------------------------------------------------------------------------------------

// Runs the window helper: beside this program (the build tree), else in libexec/qim of its prefix.
int run_show(const Options& o) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> candidates;
  if (!ec) {
    candidates.push_back(self.parent_path() / "qim-show");
    candidates.push_back(self.parent_path() / QIM_SHOW_RELATIVE / "qim-show");
  }
  std::vector<std::string> args = {"qim-show"};
  args.insert(args.end(), o.files.begin(), o.files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (const std::filesystem::path& helper : candidates) {
    if (::access(helper.c_str(), X_OK) == 0) {
      ::execv(helper.c_str(), argv.data());
      std::cerr << "qim: cannot run " << helper.string() << ": " << std::strerror(errno) << "\n";
      return kFailed;
    }
  }
  std::cerr << "qim: the window helper qim-show is not installed\n";
  return kFailed;
}

// ---- thumbnail ---------------------------------------------------------------------------------------

std::string check_thumbnail(const Options& o) {
  if (o.size == 0) return "no size given (-s SIZE)";
  if (o.files.size() != 2) return "needs one input and one output";
  return {};
}

int run_thumbnail(const Options& o) {
  const hostio::SignalScope signals(hostio::SignalPolicy::end_now);
  const std::string& input = o.files[0];
  const std::string& output = o.files[1];
  std::vector<uint8_t> bytes;
  Indexed picture;
  Status read = read_input(input, bytes);
  if (read.ok()) read = format_status(decode_qim(bytes, picture));
  if (!read.ok()) {
    report(input, read);
    return kFailed;
  }
  // A file manager asks for many thumbnails at once: a quick zlib level, the file is small anyway.
  const std::vector<uint8_t> png = encode_png_rgb(thumbnail(picture, o.size));
  const Status written = output == "-"
                             ? hostio::write_all(STDOUT_FILENO, png)
                             : hostio::write_file_atomically(output, png, hostio::Existing::replace);
  if (!written.ok()) {
    report(output, written);
    return kFailed;
  }
  return kOk;
}

// ---- the commands ----------------------------------------------------------------------------------------

struct Command {
  const char* name;
  const char* summary;  // its line in 'qim --help'
  const char* usage;    // the Usage line and description
  std::vector<const Option*> options;
  const char* note;                        // after the options
  std::string (*check)(const Options& o);  // the operands beyond "at least one", or nullptr
  int (*run)(const Options& o);
};

const char kFromNote[] =
    "\n"
    "A 640x480 picture of at most 16 colours converts losslessly: its colours are kept at the DAC's 6 bits\n"
    "a channel (the two low bits of each 8-bit value go), a palette PNG keeps its colour numbers. Any other\n"
    "picture needs --fit or --fill: it is scaled, then quantised to 16 colours with libimagequant at 6\n"
    "bits a channel, darkest colour first.\n";

const std::vector<const Option*> kConversion = {&kOutput, &kForce, &kHelp};
const std::vector<const Option*> kFromPicture = {&kOutput, &kForce,    &kFit, &kFill,
                                                 &kBorder, &kNoDither, &kHelp};

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"info",
       "size of each file, and whether it is complete or what is wrong",
       "Usage: qim info [OPTION]... FILE...\n"
       "Describes QIM files, one line each: the size, and 'complete' or what is wrong (truncated palette,\n"
       "truncated plane N, a plane record that overflows, trailing bytes).\n",
       {&kVerbose, &kJson, &kHelp},
       "\nExit status: 0 when every file is complete, 1 when any file is damaged or cannot be read, 2 for\n"
       "a bad command line.\n",
       nullptr,
       run_info},
      {"topng", "QIM to 4-bit palette PNG, equal to a screenshot of the picture",
       "Usage: qim topng [OPTION]... FILE...\n"
       "Converts QIM pictures to 4-bit palette PNG files (FILE.png): a 16-entry palette of the colours as\n"
       "the screen shows them (a 6-bit value v as (v << 2) | (v >> 4)), the colour numbers as pixels.\n",
       kConversion, "", nullptr, run_topng},
      {"toppm", "QIM to PPM (netpbm)",
       "Usage: qim toppm [OPTION]... FILE...\n"
       "Converts QIM pictures to PPM files (FILE.ppm, netpbm's raw format, maxval 255), the colours as\n"
       "the screen shows them.\n",
       kConversion, "", nullptr, run_toppm},
      {"topcx", "QIM to a 640x480 four-plane PCX file that PCX2QIM reads back",
       "Usage: qim topcx [OPTION]... FILE...\n"
       "Converts QIM pictures to 640x480 PCX files with four bit planes (FILE.pcx), the kind PCX2QIM\n"
       "converts; PCX2QIM turns one back into the same QIM file.\n",
       kConversion, "", nullptr, run_topcx},
      {"frompng", "PNG to QIM",
       "Usage: qim frompng [OPTION]... FILE...\nConverts PNG pictures to QIM files (FILE.qim).\n",
       kFromPicture, kFromNote, nullptr, run_frompng},
      {"fromppm", "PPM, PGM or PBM to QIM",
       "Usage: qim fromppm [OPTION]... FILE...\n"
       "Converts netpbm pictures (PPM, PGM or PBM, raw or plain) to QIM files (FILE.qim).\n",
       kFromPicture, kFromNote, nullptr, run_fromppm},
      {"frompcx", "640x480 four-plane PCX to QIM, as PCX2QIM writes it",
       "Usage: qim frompcx [OPTION]... FILE...\n"
       "Converts 640x480 16-colour PCX files with four bit planes to QIM files (FILE.qim), byte for byte\n"
       "the file that PCX2QIM writes. Other kinds of PCX file are refused, with PCX2QIM's message.\n",
       kConversion, "", nullptr, run_frompcx},
      {"show",
       "the pictures in a window",
       "Usage: qim show [OPTION]... FILE...\n"
       "Shows QIM pictures in a window, scaled by the largest whole factor that fits the screen, the file\n"
       "name in the title. Keys: Right or Space the next picture, Left the one before, Escape or Q quits.\n",
       {&kHelp},
       "",
       nullptr,
       run_show},
      {"thumbnail",
       "a PNG thumbnail, for file managers",
       "Usage: qim thumbnail -s SIZE INPUT OUTPUT\n"
       "Writes a PNG thumbnail of a QIM picture, at most SIZE pixels wide and high (never more than\n"
       "640x480), each pixel the average of those it covers; OUTPUT is written whole or not at all, and\n"
       "replaced if it exists. The thumbnailer of file managers runs this.\n",
       {&kSize, &kHelp},
       "",
       check_thumbnail,
       run_thumbnail},
  };
  return all;
}

void print_main_help() {
  std::cout << "Usage: qim COMMAND [OPTION]... [FILE]...\n"
               "Inspects, converts and shows QIM pictures: 640x480, 16 colours of the VGA's 6-bit DAC.\n"
               "\n"
               "Commands:\n";
  constexpr std::size_t kNameWidth = 9;
  for (const Command& c : commands()) {
    const std::string name = c.name;
    std::cout << "  " << name << std::string(kNameWidth + 2 - std::min(kNameWidth, name.size()), ' ')
              << c.summary << "\n";
  }
  std::cout
      << "\n"
         "'qim COMMAND --help' describes a command and its options.\n"
         "\n"
         "Options:\n"
         "  -h, --help     display this help and exit\n"
         "      --version  output version information and exit\n"
         "\n"
         "A FILE of '-' is standard input; its output goes to standard output. Conversions write each "
         "output\n"
         "beside its input with the new extension (or into the directory of -o), replace no existing file\n"
         "without --force, write every output to a temporary file and rename it when complete, and go on "
         "after\n"
         "a file that fails.\n"
         "\n"
         "Exit status: 0 when all went well, 1 when any file failed, 2 for a bad command line.\n";
}

void print_help(const Command& c) {
  std::cout << c.usage << "\nOptions:\n";
  for (const Option* option : c.options) std::cout << option_help(*option);
  std::cout << c.note;
}

// Empty on success, else the message for a bad command line.
std::string parse(const Command& command, const std::vector<std::string>& args, Options& o) {
  Parse p{o, nullptr, {}, false};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--") {
      o.files.insert(o.files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a == "-" || a.empty() || a[0] != '-') {
      o.files.push_back(a);
      continue;
    }
    // --name=value, and -xVALUE for a short option that takes a value.
    std::optional<std::string> value;
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
    } else if (a.size() > 2 && a[1] != '-') {
      const Option* option = find_option(command.options, a.substr(0, 2));
      if (option != nullptr && option->value != nullptr) {
        value = a.substr(2);
        a = a.substr(0, 2);
      }
    }
    const Option* option = find_option(command.options, a);
    if (option == nullptr || (option->value == nullptr && value)) return "unknown option " + args[i];
    p.option = option;
    p.spelled = a;
    if (option->value != nullptr && !value) {
      if (i + 1 >= args.size()) return p.missing();
      value = args[++i];
    }
    if (option->flag != nullptr) {
      o.*option->flag = true;
    } else if (std::string error = option->apply(p, value.value_or("")); !error.empty()) {
      return error;
    }
  }
  if (o.help) return {};
  if (o.files.empty()) return "no file given";
  if (command.check != nullptr) {
    if (std::string error = command.check(o); !error.empty()) return error;
  }
  if (o.output == "-" && o.files.size() > 1) return "'-o -' takes a single input";
  if (!o.output.empty() && o.output != "-" && !std::filesystem::is_directory(o.output)) {
    return "'" + o.output + "' is not a directory";
  }
  return {};
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("", "no command given");
  const std::string name = args[0];
  if (name == "-h" || name == "--help" || name == "help") {
    print_main_help();
    return kOk;
  }
  if (name == "--version") {
    std::cout << "qim (QIM suite) " << QIM_VERSION << "\n";
    return kOk;
  }
  const auto& all = commands();
  const auto command = std::find_if(all.begin(), all.end(), [&](const Command& c) { return name == c.name; });
  if (command == all.end()) return usage_error("", "unknown command '" + name + "'");
  Options o;
  const std::string error = parse(*command, {args.begin() + 1, args.end()}, o);
  if (!error.empty()) return usage_error(name, error);
  if (o.help) {
    print_help(*command);
    return kOk;
  }
  return command->run(o);
}

}  // namespace
}  // namespace qim::host

int main(int argc, char** argv) {
  return qim::host::run(argc, argv);
}
