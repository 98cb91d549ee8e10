// qim: the host tool of the QIM suite. One binary, subcommands; each is declared once, in the table at
// the end, with its options from the option table: the parser (getopt_long) reads the command line
// from them, and --help prints them. --help is also the man pages (help2man makes them at build time).
//
// Exit status of every command: 0 when all went well, 1 when any file failed (the others are still
// done) or standard output could not be written, 2 for a bad command line.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/file_identity.h"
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

// ---- standard output and standard error ----------------------------------------------------------------

// Standard output, written straight to its descriptor so that a failed write is known with its reason:
// a full disk or a closed descriptor makes the command fail (a broken pipe ends it by SIGPIPE before).
class Stdout {
 public:
  void put(std::string_view text) {
    if (!error_.ok() || text.empty()) return;
    error_ = hostio::write_all(STDOUT_FILENO, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  void put(std::span<const uint8_t> bytes) {
    if (error_.ok()) error_ = hostio::write_all(STDOUT_FILENO, bytes);
  }
  const Status& error() const { return error_; }

 private:
  Status error_;
};
Stdout g_out;

// A descriptor of 0, 1 or 2 that is closed is opened on /dev/null the wrong way round, so that no file
// the tool opens takes its number and every read or write of it fails with EBADF, as on a closed one.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// The progress line of a batch on a terminal: drawn over itself, taken away before any other message.
class Progress {
 public:
  void start(std::size_t total, bool wanted) {
    total_ = total;
    shown_ = false;
    enabled_ = wanted && total > 1 && ::isatty(STDERR_FILENO) == 1;
    begin_ = std::chrono::steady_clock::now();
  }
  void done(std::size_t count) {
    if (!enabled_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
    // A short batch shows none: the line would only flicker.
    if (seconds < 0.5 && !shown_) return;
    char line[96];
    std::snprintf(line, sizeof line, "\rqim: %zu of %zu files, %.0f files/s\033[K", count, total_,
                  seconds > 0 ? count / seconds : 0.0);
    std::cerr << line << std::flush;
    shown_ = true;
  }
  void clear() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  std::size_t total_ = 0;
  bool enabled_ = false, shown_ = false;
  std::chrono::steady_clock::time_point begin_;
};
Progress g_progress;

// ---- the command line of one command ----------------------------------------------------------------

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
  if (p.geometry_given && p.o.quantizing.geometry != g) return "--fit and --fill exclude each other";
  p.o.quantizing.geometry = g;
  p.geometry_given = true;
  return {};
}

// A whole number from `low` to `high`, or nullopt.
std::optional<long> whole_number(const std::string& value, long low, long high) {
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || v < low || v > high) return {};
  return v;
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
                     const auto n = whole_number(value, 1, 4096);
                     if (!n) return "bad number of jobs '" + value + "'";
                     p.o.jobs = static_cast<unsigned>(*n);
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
const Option kFit{.long_name = "fit",
                  .help = "scale the picture to fit inside 640x480, on a border of --border colour",
                  .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::kFit); }};
const Option kFill{.long_name = "fill",
                   .help = "scale the picture to cover 640x480 and cut off what overhangs",
                   .apply = [](Parse& p, const std::string&) { return set_geometry(p, Geometry::kFill); }};
const Option kQuantize{.long_name = "quantize",
                       .help = "reduce a 640x480 picture of more colours to 16 (not scaled)",
                       .flag = &Options::quantize};
const Option kColours{.long_name = "colors",
                      .value = "16",
                      .needs = "a number of colours",
                      .help = "the same as --quantize: a QIM picture has 16 colours",
                      .apply = [](Parse& p, const std::string& value) {
                        if (value != "16")
                          return "bad number of colours '" + value + "' (a QIM picture has 16)";
                        p.o.quantize = true;
                        return std::string();
                      }};
const Option kBorder{.long_name = "border",
                     .value = "RRGGBB",
                     .needs = "a colour",
                     .help = "border colour for --fit, hexadecimal 8-bit RGB (default 000000)",
                     .apply = [](Parse& p, const std::string& value) {
                       const auto colour = parse_colour(value);
                       if (!colour) return "bad colour '" + value + "' (expected RRGGBB, hexadecimal)";
                       p.o.quantizing.border = *colour;
                       return std::string();
                     }};
const Option kNoDither{.long_name = "no-dither",
                       .help = "map each pixel to the nearest of the 16 colours, without dithering",
                       .apply = [](Parse& p, const std::string&) {
                         p.o.quantizing.dither = false;
                         return std::string();
                       }};
const Option kScaling{.long_name = "scaling",
                      .value = "MODE",
                      .needs = "a mode",
                      .help =
                          "whole (the default): by the largest whole factor that fits, sharp pixels;\n"
                          "fit: smoothly to the whole window or screen, 4:3",
                      .apply = [](Parse& p, const std::string& value) {
                        if (value != "whole" && value != "fit")
                          return "bad scaling '" + value + "' (whole or fit)";
                        p.o.scaling = value;
                        return std::string();
                      }};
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
const Option kThumbnailVerbose{.short_name = 'v',
                               .long_name = "verbose",
                               .help = "name the input and the output on standard error when it is done",
                               .flag = &Options::verbose};
// qim show and qim help have nothing more or less to say; they take -q and -v as every command does,
// so that a script can pass the same options to any command.
const Option kNothingMore{.short_name = 'v',
                          .long_name = "verbose",
                          .help = "taken, changes nothing: there is no more to say",
                          .flag = &Options::verbose};
const Option kNothingLess{.short_name = 'q',
                          .long_name = "quiet",
                          .help = "taken, changes nothing: nothing but errors is said anyway",
                          .flag = &Options::quiet};
const Option kJson{.long_name = "json",
                   .help = "one JSON array of objects, one a file, for scripts",
                   .flag = &Options::json};
const Option kSize{.short_name = 's',
                   .long_name = "size",
                   .value = "SIZE",
                   .needs = "a size",
                   .help = "largest width and height of the thumbnail (1 and up)",
                   .apply = [](Parse& p, const std::string& value) {
                     const auto v = whole_number(value, 1, 100000);
                     if (!v) return "bad size '" + value + "'";
                     p.o.size = static_cast<int>(*v);
                     return std::string();
                   }};

// An option as its help names it: "  -o, --output=DIR".
std::string option_label(const Option& option) {
  std::string label = option.short_name != '\0' ? std::string("  -") + option.short_name + ", " : "      ";
  label += std::string("--") + option.long_name;
  if (option.value != nullptr) label += std::string("=") + option.value;
  return label;
}

// The help's lines of one entry: its label, then its text from `column` on, the text's later lines
// indented to the same column. The column is the widest label's and two spaces, so that every text
// of a help starts in one column.
std::string help_entry(const std::string& label, const char* text, std::size_t column) {
  std::string line = label + std::string(column - label.size(), ' ');
  for (const char* c = text; *c != '\0'; ++c) {
    line += *c;
    if (*c == '\n') line += std::string(column, ' ');
  }
  return line + "\n";
}

// ---- the commands' reports ----------------------------------------------------------------------------

int usage_error(const std::string& command, const std::string& message) {
  std::cerr << "qim" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
            << "Try 'qim " << (command.empty() ? "" : command + " ") << "--help'.\n";
  return kUsage;
}

std::string shown_name(const std::string& name) {
  return name == "-" ? "standard input" : name;
}

void report(const std::string& name, const std::string& message) {
  g_progress.clear();
  std::cerr << "qim: " << shown_name(name) << ": " << message << "\n";
}

const char kExists[] = "exists (--force replaces it)";

void report(const std::string& name, const Status& status) {
  report(name, status.code() == StatusCode::exists ? kExists : status.message());
}

// A message that names the file itself (PCX2QIM's "NAME.PCX is ...") is shown as it stands.
void report_whole(const std::string& name, const std::string& shown, const std::string& message) {
  if (message.rfind(shown + " ", 0) == 0) {
    g_progress.clear();
    std::cerr << "qim: " << message << "\n";
  } else {
    report(name, message);
  }
}

// The core's bare messages as a status: empty is success.
Status format_status(std::string message) {
  return message.empty() ? Status() : Status::error(StatusCode::format, std::move(message));
}

// What an output that would write over input `input` is told: the input named, as the user named it.
// `own` is the output's own input (its conversion), else another input of the command.
std::string writes_over(const std::string& input, bool own) {
  return (own ? "is the input itself (" : "is the input ") + shown_name(input) + (own ? ")" : "") +
         ": qim never writes over an input";
}

const char kStdinTwice[] = "is named twice: it can be read only once";

// The refusals that need no work, said before anything is written: standard input named twice, and
// standard output that is one of the inputs (`qim info A.qim 1<>A.qim`).
bool refused_outright(const Inputs& inputs, bool writes_stdout) {
  if (inputs.stdin_twice()) {
    report("-", kStdinTwice);
    return true;
  }
  if (const std::string* over = writes_stdout ? inputs.written_over_by("-") : nullptr) {
    report("standard output", writes_over(*over, false));
    return true;
  }
  return false;
}

// ---- info --------------------------------------------------------------------------------------------

int run_info(const Options& o) {
  if (refused_outright(Inputs(o.files), true)) return kFailed;
  int status = kOk;
  bool first = true;
  if (o.json) g_out.put("[");
  for (const std::string& name : o.files) {
    std::vector<uint8_t> bytes;
    if (const Status read = read_input(name, Format::qim, bytes); !read.ok()) {
      report(name, read);
      status = kFailed;
      continue;
    }
    const Inspection in = inspect(bytes);
    if (!in.clean()) status = kFailed;
    if (o.quiet && in.clean()) continue;
    const std::string shown = shown_name(name);
    if (o.json) {
      g_out.put((first ? "\n  " : ",\n  ") + info_json(shown, in, o.verbose));
    } else {
      g_out.put(info_line(shown, in) + "\n");
      if (o.verbose) g_out.put(info_details(in));
    }
    first = false;
  }
  if (o.json) g_out.put(first ? "]\n" : "\n]\n");
  return status;
}

// ---- conversions ---------------------------------------------------------------------------------------

// One input's bytes to one output's bytes. Called from several threads at once: it keeps no state.
using Convert = Status (*)(const std::string& name, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                           const Options& o);

struct Conversion {
  const char* extension;  // of the outputs
  Format input;
  Convert convert;
};

// One file of a batch: where its output goes, and the work's outcome.
struct Job {
  std::string name;    // as given
  std::string shown;   // in messages about the input
  std::string target;  // empty: standard output
  // Refusals found before any work: the input that the output would write over, and the earlier input
  // whose output has the same name.
  const std::string* writes_over = nullptr;
  bool own_input = false;
  const std::string* same_output_as = nullptr;
  bool worked = false;  // read and converted
  bool read = false;    // the input was read
  Status done;          // of reading and converting
  std::vector<uint8_t> out;
  std::unique_ptr<hostio::AtomicFile> file;  // the output, written, waiting for its rename
  Status written;                            // of writing it
};

std::string target_of(const Options& o, const std::string& name, const char* extension) {
  if (o.output == "-" || (name == "-" && o.output.empty())) return {};
  if (o.output_file) return o.output;
  const std::filesystem::path p(name);
  const std::filesystem::path file = p.stem().string() + extension;
  return (o.output.empty() ? p.parent_path() / file : std::filesystem::path(o.output) / file).string();
}

// Checked before the work, so that a batch that would replace nothing costs nothing; the rename checks
// again without a gap.
bool refused_before_work(const Options& o, const Job& job) {
  if (job.writes_over != nullptr || job.same_output_as != nullptr) return true;
  // An input that cannot be read is said first, before what is wrong with its output.
  if (job.name != "-" && ::access(job.name.c_str(), R_OK) != 0) return false;
  return !job.target.empty() && !o.force && ::access(job.target.c_str(), F_OK) == 0;
}

// Reads, converts and writes the output's temporary file; only the rename waits for the file's turn.
void convert_job(const Options& o, const Conversion& c, Job& job) {
  std::vector<uint8_t> in;
  job.done = read_input(job.name, c.input, in);
  job.read = job.done.ok();
  if (job.done.ok()) job.done = c.convert(job.shown, in, job.out, o);
  job.worked = true;
  if (!job.done.ok() || job.target.empty()) return;
  job.file = std::make_unique<hostio::AtomicFile>();
  job.written = job.file->create(job.target, o.force ? hostio::Existing::replace : hostio::Existing::keep);
  if (job.written.ok()) job.written = job.file->write(job.out);
  job.out = {};
}

void work(const Options& o, const Conversion& c, Job& job) {
  if (!refused_before_work(o, job)) convert_job(o, c, job);  // else said when its turn comes
}

// The part of a file that is done in the batch's order: the checks against the outputs so far, the
// output, the messages. Returns false when the file failed.
bool finish(const Options& o, const Conversion& c, Job& job) {
  const bool to_stdout = job.target.empty();
  const std::string shown_target = to_stdout ? "standard output" : job.target;
  if (job.writes_over != nullptr) {
    report(shown_target, writes_over(*job.writes_over, job.own_input));
    return false;
  }
  if (job.same_output_as != nullptr) {
    report(shown_target, "is also the output of " + shown_name(*job.same_output_as) +
                             ": two inputs cannot have one output");
    return false;
  }
  if (job.worked && !job.read) {
    report(job.name, job.done);
    return false;
  }
  if (!to_stdout && !o.force && ::access(job.target.c_str(), F_OK) == 0) {
    report(job.target, kExists);
    return false;
  }
  if (!job.worked) convert_job(o, c, job);  // its output went away since
  if (!job.done.ok()) {
    report_whole(job.name, job.shown, job.done.message());
    return false;
  }
  Status written;
  if (to_stdout) {
    g_out.put(job.out);
    written = g_out.error();
  } else {
    written = job.written.ok() ? job.file->commit() : job.written;
  }
  job.file.reset();
  if (!written.ok()) {
    // A failed standard output is said once, at the end.
    if (!to_stdout) report(job.target, written);
    return false;
  }
  if (o.verbose && !o.quiet) {
    g_progress.clear();
    std::cerr << "qim: " << shown_name(job.name) << " -> " << (to_stdout ? "standard output" : job.target)
              << "\n";
  }
  return true;
}

unsigned default_jobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// The files of a batch are read and converted by up to -j threads, a few files ahead of the one whose
// turn it is; checks, outputs and messages are done by this thread in the files' order, so that a batch
// ends as it would one file at a time.
int run_batch(const Options& o, const Conversion& c) {
  const hostio::SignalScope signals(hostio::SignalPolicy::end_now);
  std::vector<Job> jobs(o.files.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].name = o.files[i];
    jobs[i].shown =
        o.files[i] == "-" ? "standard input" : std::filesystem::path(o.files[i]).filename().string();
    jobs[i].target = target_of(o, o.files[i], c.extension);
  }
  // Every identity is taken before the first output is written.
  const Inputs inputs(o.files);
  if (refused_outright(inputs, false)) return kFailed;
  std::vector<std::string> outputs;  // as the system resolves them, so that "./a.png" is "a.png"
  for (Job& job : jobs) {
    job.writes_over = inputs.written_over_by(job.target);
    job.own_input =
        job.writes_over != nullptr && input_identity(*job.writes_over) == input_identity(job.name);
    std::error_code ec;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(job.target, ec), ec);
    outputs.push_back(ec ? job.target : resolved.string());
    for (std::size_t k = 0; k + 1 < outputs.size(); ++k) {
      if (!job.target.empty() && outputs[k] == outputs.back()) {
        job.same_output_as = &jobs[k].name;
        break;
      }
    }
  }
  // Each thread and each file waiting for its turn holds a temporary file, which a signal must find.
  constexpr std::size_t kMostThreads = hostio::kMaxTemporaries / 4;
  const std::size_t threads =
      std::min({std::size_t{o.jobs == 0 ? default_jobs() : o.jobs}, jobs.size(), kMostThreads});
  const std::size_t ahead = 2 * threads;  // converted files waiting for their turn, at most

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0, finished = 0;
  std::vector<char> ready(jobs.size(), 0);
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return next >= jobs.size() || next < finished + ahead; });
      if (next >= jobs.size()) return;
      const std::size_t i = next++;
      lock.unlock();
      work(o, c, jobs[i]);
      lock.lock();
      ready[i] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  }

  g_progress.start(jobs.size(), !o.quiet);
  int status = kOk;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (threads > 1) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready[i] != 0; });
    } else {
      work(o, c, jobs[i]);
    }
    if (!finish(o, c, jobs[i])) status = kFailed;
    jobs[i].out = {};
    jobs[i].file.reset();
    {
      const std::lock_guard lock(mutex);
      finished = i + 1;
    }
    changed.notify_all();
    g_progress.done(i + 1);
  }
  g_progress.clear();
  for (std::thread& t : pool) t.join();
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

// --quantize: a 640x480 picture is quantised as it stands (placing it at its own size changes nothing).
QuantizeOptions quantizing(const Options& o, const RgbImage& image) {
  QuantizeOptions q = o.quantizing;
  if (o.quantize && q.geometry == Geometry::kExact && image.width == kWidth && image.height == kHeight)
    q.geometry = Geometry::kFill;
  return q;
}

// The picture as it is, or placed and quantised as the options ask. A 640x480 picture of more colours
// is told of the option it needs, --quantize: --fit and --fill would only place it at its own size.
std::string to_qim_picture(const RgbImage& image, const Options& o, Indexed& out) {
  const QuantizeOptions q = quantizing(o, image);
  if (q.geometry == Geometry::kExact && image.width == kWidth && image.height == kHeight)
    return indexed_exactly(image, out) ? "" : "has more than 16 colours (--quantize reduces it to 16)";
  return to_indexed(image, q, out);
}

Status from_png(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                const Options& o) {
  DecodedPng decoded;
  if (Status s = decode_png(in, decoded); !s.ok()) return s;
  if (decoded.is_indexed) return encode_indexed(decoded.indexed, out);
  Indexed picture;
  if (Status s = format_status(to_qim_picture(decoded.image, o, picture)); !s.ok()) return s;
  return encode_indexed(picture, out);
}

Status from_pnm(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                const Options& o) {
  RgbImage image;
  Indexed picture;
  std::string error = decode_pnm(in, image);
  if (error.empty()) error = to_qim_picture(image, o, picture);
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
  return run_batch(o, {".png", Format::qim, from_qim<encode_png>});
}
int run_toppm(const Options& o) {
  return run_batch(o, {".ppm", Format::qim, from_qim<encode_ppm>});
}
int run_topcx(const Options& o) {
  return run_batch(o, {".pcx", Format::qim, from_qim<encode_pcx>});
}
int run_frompng(const Options& o) {
  return run_batch(o, {".qim", Format::png, from_png});
}
int run_fromppm(const Options& o) {
  return run_batch(o, {".qim", Format::pnm, from_pnm});
}
int run_frompcx(const Options& o) {
  return run_batch(o, {".qim", Format::pcx, from_pcx});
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
  // The options before a "--", so that the helper takes any file name, "--" itself too, as a file.
  std::vector<std::string> args = {"qim-show", "--scaling=" + o.scaling, "--"};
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
  const Inputs inputs({input});
  if (const std::string* over = inputs.written_over_by(output)) {
    report(output == "-" ? "standard output" : output, writes_over(*over, true));
    return kFailed;
  }
  std::vector<uint8_t> bytes;
  Indexed picture;
  Status read = read_input(input, Format::qim, bytes);
  if (read.ok()) read = format_status(decode_qim(bytes, picture));
  if (!read.ok()) {
    report(input, read);
    return kFailed;
  }
  // A file manager asks for many thumbnails at once: a quick zlib level, the file is small anyway.
  const std::vector<uint8_t> png = encode_png_rgb(thumbnail(picture, o.size));
  if (output == "-") {
    g_out.put(png);
    if (!g_out.error().ok()) return kFailed;
  } else if (const Status written = hostio::write_file_atomically(output, png, hostio::Existing::replace);
             !written.ok()) {
    report(output, written);
    return kFailed;
  }
  if (o.verbose && !o.quiet)
    std::cerr << "qim: " << shown_name(input) << " -> " << (output == "-" ? "standard output" : output)
              << "\n";
  return kOk;
}

// ---- the commands ----------------------------------------------------------------------------------------

struct Command {
  const char* name;
  const char* summary;  // its line in 'qim --help'
  const char* usage;    // the Usage line and description
  std::vector<const Option*> options;
  const char* note;                        // after the options
  std::string (*check)(const Options& o);  // the operands beyond the least, or nullptr
  int (*run)(const Options& o);
  std::size_t least_files = 1;
  bool reads_stdin = false;  // no FILE and standard input not a terminal: it is the one FILE
};

const char kFromNote[] =
    "\n"
    "A 640x480 picture of at most 16 colours converts losslessly: its colours are kept at the DAC's 6 bits\n"
    "a channel (the two low bits of each 8-bit value go), a palette PNG keeps its colour numbers. A\n"
    "640x480 picture of more colours needs --quantize, any other size --fit or --fill: it is scaled, then\n"
    "quantised to 16 colours with libimagequant at 6 bits a channel, darkest colour first.\n";

const char kInputsNote[] =
    "\n"
    "Without FILE, standard input is read when it is not a terminal. An input is read up to the most\n"
    "bytes its format allows: QIM 372792 (its longest records and 64 KiB of trailing bytes); PNG, PPM,\n"
    "PGM and PBM what their header's size needs, stored uncompressed, and 16 MiB; PCX its lines encoded\n"
    "at twice their length; none over 512 MiB. A longer input is not a picture of its kind.\n";

const std::vector<const Option*> kConversion = {&kOutput, &kForce, &kJobs,   &kListFiles,
                                                &kQuiet,  &kHelp,  &kVersion};
const std::vector<const Option*> kFromPicture = {&kOutput,  &kForce,  &kFit,      &kFill, &kQuantize,
                                                 &kColours, &kBorder, &kNoDither, &kJobs, &kListFiles,
                                                 &kQuiet,   &kHelp,   &kVersion};

int run_help(const Options& o);

const std::vector<Command>& commands() {
  static const std::string from_note = std::string(kFromNote) + kInputsNote;
  static const std::vector<Command> all = {
      {"info",
       "size of each file, and whether it is complete or what is wrong",
       "Usage: qim info [OPTION]... [FILE]...\n"
       "Describes QIM files, one line each: the size, and 'complete' or what is wrong (truncated palette,\n"
       "truncated plane N, a plane record that overflows, trailing bytes, another kind of picture).\n",
       {&kVerbose, &kInfoQuiet, &kJson, &kHelp, &kVersion},
       "\nWithout FILE, standard input is read when it is not a terminal. A file of more than 372792 bytes\n"
       "(the longest records and 64 KiB of trailing bytes) is not a QIM file.\n"
       "\nExit status: 0 when every file is complete, 1 when any file is damaged or cannot be read, 2 for\n"
       "a bad command line.\n",
       nullptr,
       run_info,
       1,
       true},
      {"topng", "QIM to 4-bit palette PNG, equal to a screenshot of the picture",
       "Usage: qim topng [OPTION]... [FILE]...\n"
       "Converts QIM pictures to 4-bit palette PNG files (FILE.png): a 16-entry palette of the colours as\n"
       "the screen shows them (a 6-bit value v as (v << 2) | (v >> 4)), the colour numbers as pixels.\n",
       kConversion, kInputsNote, nullptr, run_topng, 1, true},
      {"toppm", "QIM to PPM (netpbm)",
       "Usage: qim toppm [OPTION]... [FILE]...\n"
       "Converts QIM pictures to PPM files (FILE.ppm, netpbm's raw format, maxval 255), the colours as\n"
       "the screen shows them.\n",
       kConversion, kInputsNote, nullptr, run_toppm, 1, true},
      {"topcx", "QIM to a 640x480 four-plane PCX file that PCX2QIM reads back",
       "Usage: qim topcx [OPTION]... [FILE]...\n"
       "Converts QIM pictures to 640x480 PCX files with four bit planes (FILE.pcx), the kind PCX2QIM\n"
       "converts; PCX2QIM turns one back into the same QIM file.\n",
       kConversion, kInputsNote, nullptr, run_topcx, 1, true},
      {"frompng", "PNG to QIM",
       "Usage: qim frompng [OPTION]... [FILE]...\nConverts PNG pictures to QIM files (FILE.qim).\n",
       kFromPicture, from_note.c_str(), nullptr, run_frompng, 1, true},
      {"fromppm", "PPM, PGM or PBM to QIM",
       "Usage: qim fromppm [OPTION]... [FILE]...\n"
       "Converts netpbm pictures (PPM, PGM or PBM, raw or plain) to QIM files (FILE.qim).\n",
       kFromPicture, from_note.c_str(), nullptr, run_fromppm, 1, true},
      {"frompcx", "640x480 four-plane PCX to QIM, as PCX2QIM writes it",
       "Usage: qim frompcx [OPTION]... [FILE]...\n"
       "Converts 640x480 16-colour PCX files with four bit planes to QIM files (FILE.qim), byte for byte\n"
       "the file that PCX2QIM writes. Other kinds of PCX file are refused, with PCX2QIM's message.\n",
       kConversion, kInputsNote, nullptr, run_frompcx, 1, true},
      {"show",
       "the pictures in a window",
       "Usage: qim show [OPTION]... FILE...\n"
       "Shows QIM pictures in a window, scaled by the largest whole factor that fits, centred on black,\n"
       "the file name in the title. Keys: Right or Space the next picture, Left the one before, Home the\n"
       "first, End the last, F11 or Alt+Enter fullscreen on and off, Escape or Q quits. Without a display\n"
       "it ends with status 2.\n",
       {&kScaling, &kNothingMore, &kNothingLess, &kHelp, &kVersion},
       "",
       nullptr,
       run_show},
      {"thumbnail",
       "a PNG thumbnail, for file managers",
       "Usage: qim thumbnail -s SIZE INPUT OUTPUT\n"
       "Writes a PNG thumbnail of a QIM picture, at most SIZE pixels wide and high (never more than\n"
       "640x480), each pixel the average of those it covers; OUTPUT is written whole or not at all, and\n"
       "replaced if it exists (never when it is INPUT itself). The thumbnailer of file managers runs this.\n",
       {&kSize, &kThumbnailVerbose, &kNothingLess, &kHelp, &kVersion},
       "",
       check_thumbnail,
       run_thumbnail},
      {"help",
       "this help, or a command's ('qim help COMMAND')",
       "Usage: qim help [COMMAND]\n"
       "Describes qim, or COMMAND and its options (the same as 'qim COMMAND --help').\n",
       {&kNothingMore, &kNothingLess, &kHelp, &kVersion},
       "",
       [](const Options& o) { return o.files.size() > 1 ? std::string("takes one command") : std::string(); },
       run_help,
       0},
  };
  return all;
}

const Command* find_command(std::string_view name) {
  for (const Command& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

void print_main_help() {
  std::string text =
      "Usage: qim COMMAND [OPTION]... [FILE]...\n"
      "Inspects, converts and shows QIM pictures: 640x480, 16 colours of the VGA's 6-bit DAC.\n"
      "\n"
      "Commands:\n";
  // Commands and options in one column.
  std::size_t column = 0;
  for (const Command& c : commands()) column = std::max(column, std::strlen(c.name) + 4);
  for (const Option* option : {&kHelp, &kVersion})
    column = std::max(column, option_label(*option).size() + 2);
  for (const Command& c : commands()) text += help_entry(std::string("  ") + c.name, c.summary, column);
  text +=
      "\n"
      "'qim COMMAND --help' or 'qim help COMMAND' describes a command and its options.\n"
      "\n"
      "Options:\n";
  for (const Option* option : {&kHelp, &kVersion})
    text += help_entry(option_label(*option), option->help, column);
  text +=
      "\n"
      "A FILE of '-' is standard input, and so is no FILE when standard input is not a terminal; its\n"
      "output goes to standard output. Conversions write each output beside its input with the new\n"
      "extension (or into the directory of -o, or as the one file -o names), replace no existing file\n"
      "without --force and never an input, write every output to a temporary file and rename it when\n"
      "complete, convert several files at a time (-j), and go on after a file that fails.\n"
      "\n"
      "Exit status: 0 when all went well, 1 when any file failed or standard output could not be written,\n"
      "2 for a bad command line.\n";
  g_out.put(text);
}

void print_help(const Command& c) {
  std::string text = std::string(c.usage) + "\nOptions:\n";
  std::size_t column = 0;
  for (const Option* option : c.options) column = std::max(column, option_label(*option).size() + 2);
  for (const Option* option : c.options) text += help_entry(option_label(*option), option->help, column);
  g_out.put(text + c.note);
}

void print_version() {
  g_out.put("qim (QIM suite) " QIM_VERSION "\n");
}

int run_help(const Options& o) {
  if (o.files.empty()) {
    print_main_help();
    return kOk;
  }
  const Command* command = find_command(o.files[0]);
  if (command == nullptr) return usage_error("help", "unknown command '" + o.files[0] + "'");
  print_help(*command);
  return kOk;
}

// Empty on success, else the message for a bad command line. The options are GNU's: bundled short
// ones (-fo DIR), values joined or apart (-oDIR, --output=DIR, --output DIR), options after operands,
// and "--" before operands that start with a dash.
std::string parse(const Command& command, const std::vector<std::string>& args, Options& o) {
  Parse p{o, nullptr, {}, false};
  std::string short_options = ":";  // ':' first: a missing value is told apart from an unknown option
  std::vector<struct option> long_options;
  constexpr int kLongOnly = 256;  // getopt's value of the option at index i without a short name: 256 + i
  for (std::size_t i = 0; i < command.options.size(); ++i) {
    const Option& option = *command.options[i];
    const int value = option.short_name != '\0' ? option.short_name : kLongOnly + static_cast<int>(i);
    if (option.short_name != '\0') {
      short_options += option.short_name;
      if (option.value != nullptr) short_options += ':';
    }
    long_options.push_back(
        {option.long_name, option.value != nullptr ? required_argument : no_argument, nullptr, value});
  }
  long_options.push_back({nullptr, 0, nullptr, 0});
  const auto option_of = [&](int value) -> const Option* {
    for (std::size_t i = 0; i < command.options.size(); ++i) {
      const Option* option = command.options[i];
      if (value == (option->short_name != '\0' ? option->short_name : kLongOnly + static_cast<int>(i)))
        return option;
    }
    return nullptr;
  };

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
    const Option* option = option_of(got == ':' ? optopt : got);
    if (option == nullptr) return "unknown option " + std::string(word);
    p.option = option;
    p.spelled = long_form ? std::string("--") + option->long_name : std::string{'-', option->short_name};
    if (got == ':') return p.missing();
    if (option->flag != nullptr) {
      o.*option->flag = true;
    } else if (std::string error = option->apply(p, optarg != nullptr ? optarg : ""); !error.empty()) {
      return error;
    }
  }
  for (int i = optind; i < argc; ++i) o.files.push_back(argv[static_cast<std::size_t>(i)]);
  if (o.help || o.version) return {};
  if (o.files.empty() && command.reads_stdin && ::isatty(STDIN_FILENO) != 1) o.files.push_back("-");
  if (o.files.size() < command.least_files) return "no file given";
  if (command.check != nullptr) {
    if (std::string error = command.check(o); !error.empty()) return error;
  }
  if (o.output == "-" && o.files.size() > 1) return "'-o -' takes a single input";
  if (!o.output.empty() && o.output != "-" && !std::filesystem::is_directory(o.output)) {
    if (o.files.size() > 1) return "'" + o.output + "' is not a directory";
    o.output_file = true;  // the one output's name
  }
  return {};
}

int run_command(const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("", "no command given");
  const std::string& name = args[0];
  if (name == "-h" || name == "--help") {
    print_main_help();
    return kOk;
  }
  if (name == "--version") {
    print_version();
    return kOk;
  }
  const Command* command = find_command(name);
  if (command == nullptr) return usage_error("", "unknown command '" + name + "'");
  Options o;
  const std::string error = parse(*command, {args.begin() + 1, args.end()}, o);
  if (!error.empty()) return usage_error(name, error);
  if (o.help) {
    print_help(*command);
    return kOk;
  }
  if (o.version) {
    print_version();
    return kOk;
  }
  return command->run(o);
}

int run(int argc, char** argv) {
  hold_standard_descriptors();
  const int status = run_command({argv + 1, argv + argc});
  if (!g_out.error().ok()) {
    report("standard output", g_out.error());
    return std::max(status, kFailed);
  }
  return status;
}

}  // namespace
}  // namespace qim::host

int main(int argc, char** argv) {
  return qim::host::run(argc, argv);
}
