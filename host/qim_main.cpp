// qim: the host tool of the QIM suite. One binary, subcommands; see usage texts below, which are also
// the man pages (help2man makes them from --help at build time).
//
// Exit status of every command: 0 when all went well, 1 when any file failed (the others are still
// done), 2 for a bad command line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/qim_core.h"
#include "host/qim_files.h"
#include "host/qim_png.h"
#include "host/qim_quantize.h"

#ifndef QIM_VERSION
#define QIM_VERSION "0"
#endif
#ifndef QIM_SHOW_RELATIVE
#define QIM_SHOW_RELATIVE "../libexec/qim"
#endif

namespace qim::host {
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char kMainHelp[] =
    "Usage: qim COMMAND [OPTION]... [FILE]...\n"
    "Inspects, converts and shows QIM pictures: 640x480, 16 colours of the VGA's 6-bit DAC.\n"
    "\n"
    "Commands:\n"
    "  info       size of each file, and whether it is complete or what is wrong\n"
    "  topng      QIM to 4-bit palette PNG, equal to a screenshot of the picture\n"
    "  toppm      QIM to PPM (netpbm)\n"
    "  topcx      QIM to a 640x480 four-plane PCX file that PCX2QIM reads back\n"
    "  frompng    PNG to QIM\n"
    "  fromppm    PPM, PGM or PBM to QIM\n"
    "  frompcx    640x480 four-plane PCX to QIM, as PCX2QIM writes it\n"
    "  show       the pictures in a window\n"
    "  thumbnail  a PNG thumbnail, for file managers\n"
    "\n"
    "'qim COMMAND --help' describes a command and its options.\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "A FILE of '-' is standard input; its output goes to standard output. Conversions write each output\n"
    "beside its input with the new extension (or into the directory of -o), replace no existing file\n"
    "without --force, write every output to a temporary file and rename it when complete, and go on after\n"
    "a file that fails.\n"
    "\n"
    "Exit status: 0 when all went well, 1 when any file failed, 2 for a bad command line.\n";

const char kConversionOptions[] =
    "  -o, --output=DIR  write the outputs into DIR instead of beside the inputs; '-' writes the one\n"
    "                    output to standard output\n"
    "  -f, --force       replace existing outputs\n";

const char kFromOptions[] =
    "      --fit         scale the picture to fit inside 640x480, on a border of --border colour\n"
    "      --fill        scale the picture to cover 640x480 and cut off what overhangs\n"
    "      --border=RRGGBB  border colour for --fit, hexadecimal 8-bit RGB (default 000000)\n"
    "      --no-dither   map each pixel to the nearest of the 16 colours, without Floyd-Steinberg\n"
    "                    dithering\n";

const char kHelpOption[] = "  -h, --help        display this help and exit\n";

const char kFromNote[] =
    "\n"
    "A 640x480 picture of at most 16 colours converts losslessly: its colours are kept at the DAC's 6 bits\n"
    "a channel (the two low bits of each 8-bit value go), a palette PNG keeps its colour numbers. Any other\n"
    "picture needs --fit or --fill: it is scaled, then quantised to 16 colours with libimagequant at 6\n"
    "bits a channel, darkest colour first.\n";

struct Command {
  const char* name;
  const char* usage;    // the Usage line and description
  std::string options;  // option lines
  std::string note;     // after the options
};

std::vector<Command> commands() {
  return {
      {"info",
       "Usage: qim info [OPTION]... FILE...\n"
       "Describes QIM files, one line each: the size, and 'complete' or what is wrong (truncated palette,\n"
       "truncated plane N, a plane record that overflows, trailing bytes).\n",
       "  -v, --verbose     also the palette (6-bit and 8-bit values) and, per plane, the record's words,\n"
       "                    literals and runs\n"
       "      --json        one JSON array of objects, one a file, for scripts\n" +
           std::string(kHelpOption),
       "\nExit status: 0 when every file is complete, 1 when any file is damaged or cannot be read, 2 for\n"
       "a bad command line.\n"},
      {"topng",
       "Usage: qim topng [OPTION]... FILE...\n"
       "Converts QIM pictures to 4-bit palette PNG files (FILE.png): a 16-entry palette of the colours as\n"
       "the screen shows them (a 6-bit value v as (v << 2) | (v >> 4)), the colour numbers as pixels.\n",
       std::string(kConversionOptions) + kHelpOption, ""},
      {"toppm",
       "Usage: qim toppm [OPTION]... FILE...\n"
       "Converts QIM pictures to PPM files (FILE.ppm, netpbm's raw format, maxval 255), the colours as\n"
       "the screen shows them.\n",
       std::string(kConversionOptions) + kHelpOption, ""},
      {"topcx",
       "Usage: qim topcx [OPTION]... FILE...\n"
       "Converts QIM pictures to 640x480 PCX files with four bit planes (FILE.pcx), the kind PCX2QIM\n"
       "converts; PCX2QIM turns one back into the same QIM file.\n",
       std::string(kConversionOptions) + kHelpOption, ""},
      {"frompng", "Usage: qim frompng [OPTION]... FILE...\nConverts PNG pictures to QIM files (FILE.qim).\n",
       std::string(kConversionOptions) + kFromOptions + kHelpOption, kFromNote},
      {"fromppm",
       "Usage: qim fromppm [OPTION]... FILE...\n"
       "Converts netpbm pictures (PPM, PGM or PBM, raw or plain) to QIM files (FILE.qim).\n",
       std::string(kConversionOptions) + kFromOptions + kHelpOption, kFromNote},
      {"frompcx",
       "Usage: qim frompcx [OPTION]... FILE...\n"
       "Converts 640x480 16-colour PCX files with four bit planes to QIM files (FILE.qim), byte for byte\n"
       "the file that PCX2QIM writes. Other kinds of PCX file are refused, with PCX2QIM's message.\n",
       std::string(kConversionOptions) + kHelpOption, ""},
      {"show",
       "Usage: qim show [OPTION]... FILE...\n"
       "Shows QIM pictures in a window, scaled by the largest whole factor that fits the screen, the file\n"
       "name in the title. Keys: Right or Space the next picture, Left the one before, Escape or Q quits.\n",
       std::string(kHelpOption), ""},
      {"thumbnail",
       "Usage: qim thumbnail -s SIZE INPUT OUTPUT\n"
       "Writes a PNG thumbnail of a QIM picture, at most SIZE pixels wide and high (never more than\n"
       "640x480), each pixel the average of those it covers; OUTPUT is written whole or not at all, and\n"
       "replaced if it exists. The thumbnailer of file managers runs this.\n",
       "  -s, --size=SIZE   largest width and height of the thumbnail (1 and up)\n" +
           std::string(kHelpOption),
       ""},
  };
}

void print_help(const Command& c) {
  std::cout << c.usage << "\nOptions:\n" << c.options << c.note;
}

int usage_error(const std::string& command, const std::string& message) {
  std::cerr << "qim" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
            << "Try 'qim " << (command.empty() ? "" : command + " ") << "--help'.\n";
  return kUsage;
}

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

std::optional<std::array<uint8_t, 3>> parse_colour(std::string text) {
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
  const unsigned long v = std::stoul(text, nullptr, 16);
  return std::array<uint8_t, 3>{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v)};
}

// Empty on success, else the message for a bad command line.
std::string parse(const std::string& command, const std::vector<std::string>& args, Options& o) {
  const bool conversion = command != "info" && command != "show" && command != "thumbnail";
  const bool from = command == "frompng" || command == "fromppm";
  bool geometry_given = false;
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
    // --name=value and -xVALUE forms of options with a value.
    std::optional<std::string> value;
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
    } else if (a.size() > 2 && a[1] != '-' && (a[1] == 'o' || a[1] == 's')) {
      value = a.substr(2);
      a = a.substr(0, 2);
    }
    auto take_value = [&](std::string& out) -> bool {
      if (value) {
        out = *value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    auto no_value = [&]() { return !value; };
    if ((a == "-h" || a == "--help") && no_value()) {
      o.help = true;
    } else if (conversion && (a == "-o" || a == "--output")) {
      if (!take_value(o.output) || o.output.empty()) return "option " + a + " needs a directory";
    } else if (conversion && (a == "-f" || a == "--force") && no_value()) {
      o.force = true;
    } else if (command == "info" && (a == "-v" || a == "--verbose") && no_value()) {
      o.verbose = true;
    } else if (command == "info" && a == "--json" && no_value()) {
      o.json = true;
    } else if (from && (a == "--fit" || a == "--fill") && no_value()) {
      const Geometry g = a == "--fit" ? Geometry::kFit : Geometry::kFill;
      if (geometry_given && o.quantize.geometry != g) return "--fit and --fill exclude each other";
      o.quantize.geometry = g;
      geometry_given = true;
    } else if (from && a == "--border") {
      std::string text;
      if (!take_value(text)) return "option --border needs a colour";
      const auto colour = parse_colour(text);
      if (!colour) return "bad colour '" + text + "' (expected RRGGBB, hexadecimal)";
      o.quantize.border = *colour;
    } else if (from && a == "--no-dither" && no_value()) {
      o.quantize.dither = false;
    } else if (command == "thumbnail" && (a == "-s" || a == "--size")) {
      std::string text;
      if (!take_value(text)) return "option " + a + " needs a size";
      char* end = nullptr;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || v < 1 || v > 100000) return "bad size '" + text + "'";
      o.size = static_cast<int>(v);
    } else {
      return "unknown option " + args[i];
    }
  }
  if (o.help) return {};
  if (o.files.empty()) return "no file given";
  if (command == "thumbnail") {
    if (o.size == 0) return "no size given (-s SIZE)";
    if (o.files.size() != 2) return "needs one input and one output";
  }
  if (o.output == "-" && o.files.size() > 1) return "'-o -' takes a single input";
  if (!o.output.empty() && o.output != "-" && !std::filesystem::is_directory(o.output)) {
    return "'" + o.output + "' is not a directory";
  }
  return {};
}

void report(const std::string& name, const std::string& message) {
  std::cerr << "qim: " << (name == "-" ? "standard input" : name) << ": " << message << "\n";
}

// A message that names the file itself (PCX2QIM's "NAME.PCX is ...") is shown as it stands.
void report_whole(const std::string& name, const std::string& shown, const std::string& message) {
  if (message.rfind(shown + " ", 0) == 0) {
    std::cerr << "qim: " << message << "\n";
  } else {
    report(name, message);
  }
}

// ---- info --------------------------------------------------------------------------------------------

int run_info(const Options& o) {
  int status = kOk;
  bool first = true;
  if (o.json) std::cout << "[";
  for (const std::string& name : o.files) {
    std::vector<uint8_t> bytes;
    const std::string error = read_input(name, bytes);
    if (!error.empty()) {
      report(name, error);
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

// One input's bytes to one output's bytes; an empty string on success, else what went wrong.
using Convert = std::function<std::string(const std::string& name, std::span<const uint8_t> in,
                                          std::vector<uint8_t>& out)>;

int run_batch(const Options& o, const char* extension, const Convert& convert) {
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
        report(target, "exists (--force replaces it)");
        status = kFailed;
        continue;
      }
    }
    const std::string shown =
        name == "-" ? "standard input" : std::filesystem::path(name).filename().string();
    std::string error = read_input(name, in);
    if (error.empty()) {
      out.clear();
      error = convert(shown, in, out);
    }
    if (!error.empty()) {
      report_whole(name, shown, error);
      status = kFailed;
      continue;
    }
    error = to_stdout ? write_stdout(out) : write_output(target, out, o.force);
    if (!error.empty()) {
      report(to_stdout ? "standard output" : target, error);
      status = kFailed;
    }
  }
  return status;
}

std::string from_qim(std::span<const uint8_t> in, Indexed& picture) {
  return decode_qim(in, picture);
}

// A palette PNG keeps its colour numbers, unless they make a marker word; pictures without a palette
// are numbered as they come, and renumbered likewise, so that the QIM file shows every pixel as given.
std::string encode_indexed(Indexed picture, std::vector<uint8_t>& out) {
  avoid_marker_words(picture);
  out = codec::encode_file(to_picture(picture)).bytes;
  return {};
}

int run_conversion(const std::string& command, const Options& o) {
  if (command == "topng" || command == "toppm" || command == "topcx") {
    const char* ext = command == "topng" ? ".png" : command == "toppm" ? ".ppm" : ".pcx";
    return run_batch(o, ext, [&](const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
      Indexed picture;
      const std::string error = from_qim(in, picture);
      if (!error.empty()) return error;
      out = command == "topng"   ? encode_png(picture)
            : command == "toppm" ? encode_ppm(picture)
                                 : encode_pcx(picture);
      return out.empty() ? std::string("cannot encode the picture") : std::string();
    });
  }
  if (command == "frompcx") {
    return run_batch(o, ".qim",
                     [](const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
                       PcxToQim r = pcx_to_qim(in, name);
                       if (!r.error.empty()) return r.error;
                       out = std::move(r.qim);
                       return std::string();
                     });
  }
  const bool png = command == "frompng";
  return run_batch(o, ".qim",
                   [&](const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
                     Indexed picture;
                     if (png) {
                       DecodedPng decoded;
                       std::string error = decode_png(in, decoded);
                       if (!error.empty()) return error;
                       if (decoded.is_indexed) return encode_indexed(decoded.indexed, out);
                       error = to_indexed(decoded.image, o.quantize, picture);
                       return error.empty() ? encode_indexed(picture, out) : error;
                     }
                     RgbImage image;
                     std::string error = decode_pnm(in, image);
                     if (error.empty()) error = to_indexed(image, o.quantize, picture);
                     return error.empty() ? encode_indexed(picture, out) : error;
                   });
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

int run_thumbnail(const Options& o) {
  const std::string& input = o.files[0];
  const std::string& output = o.files[1];
  std::vector<uint8_t> bytes;
  std::string error = read_input(input, bytes);
  Indexed picture;
  if (error.empty()) error = decode_qim(bytes, picture);
  if (!error.empty()) {
    report(input, error);
    return kFailed;
  }
  // A file manager asks for many thumbnails at once: a quick zlib level, the file is small anyway.
  const std::vector<uint8_t> png = encode_png_rgb(thumbnail(picture, o.size), 1);
  error = output == "-" ? write_stdout(png) : write_output(output, png, true);
  if (!error.empty()) {
    report(output, error);
    return kFailed;
  }
  return kOk;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("", "no command given");
  const std::string command = args[0];
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kMainHelp;
    return kOk;
  }
  if (command == "--version") {
    std::cout << "qim (QIM suite) " << QIM_VERSION << "\n";
    return kOk;
  }
  const std::vector<Command> all = commands();
  const Command* found = nullptr;
  for (const Command& c : all) {
    if (command == c.name) found = &c;
  }
  if (found == nullptr) return usage_error("", "unknown command '" + command + "'");
  Options o;
  const std::string error = parse(command, {args.begin() + 1, args.end()}, o);
  if (!error.empty()) return usage_error(command, error);
  if (o.help) {
    print_help(*found);
    return kOk;
  }
  if (command == "show") return run_show(o);
  remove_temporary_files_on_signals();
  if (command == "info") return run_info(o);
  if (command == "thumbnail") return run_thumbnail(o);
  return run_conversion(command, o);
}

}  // namespace
}  // namespace qim::host

int main(int argc, char** argv) {
  return qim::host::run(argc, argv);
}
