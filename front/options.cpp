/*
 * Reads the command line into a RunOptions and writes the help and version texts. One table,
 * kOptions, drives both: parse_options() looks up each argument there and lets the entry's
 * function check and store the value, while usage() prints the same entries. After the options
 * come the program and its arguments, which are checked for number and length, and last the drive
 * directory. Nothing is printed here: a ParseResult carries either the options or a text with an
 * exit status. With a fixed program the command line names no program, and what follows the
 * options is its arguments.
 */
#include "front/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "front/sinks.h"

namespace qim::front {

using hostio::Status;
using hostio::StatusCode;

namespace {

int arguments_taken(const std::string& program);
std::optional<std::string> read_keys_file(const std::string& path, Status& why);

Status usage_error(std::string message) {
  return Status::error(StatusCode::Usage, std::move(message));
}

// One option of the command line: the parser and --help both read it from here.
struct Option {
  const char* name;     // as typed: "-c", "--drive"
  // Also tells the parser whether to take the next argument as the value; where it is nullptr,
  // "--name=value" is refused.
  const char* value;    // the value's name in --help; nullptr for an option without a value
  // Must be set wherever value is, since the parser appends it to a std::string, which must not be
  // given nullptr.
  const char* missing;  // what a missing value is called: "--drive needs a directory"
  const char* help;     // its line in --help
  // Applies the option (with its value) to the options; a refusal's message follows "command: ".
  Status (*apply)(RunOptions& o, const std::string& value);
  // Entries with Usage or Version have no apply function, so the parser must return on them before
  // it gets to the call.
  enum class Shows { Nothing, Usage, Version } shows{Shows::Nothing};  // --help, --version: print, exit 0
};

// Where the help texts of the options begin, after the two blanks of indent.
constexpr size_t kHelpColumn = 20;

// An option without a value that sets one of the flags.
template <bool RunOptions::*flag, bool value>
Status set(RunOptions& o, const std::string&) {
  o.*flag = value;
  return {};
}

// Asks the capture writer now, so a bad output path is refused before the run starts. The path is
// stored only when accepted; if the option is repeated, the last one wins.
Status check_capture(const std::string& v, CaptureKind kind, std::filesystem::path& into) {
  if (Status s = capture_writer().check_output(v, kind); !s.ok()) return s;
  into = v;
  return {};
}

const Option kOptions[] = {
    {"-c", "COMMAND", "a command", "type COMMAND at the DOS prompt (repeatable, in order), e.g. -c QIMGRAB",
     [](RunOptions& o, const std::string& line) {
       if (line.size() > kMaxPromptLine) {
         return usage_error("-c: the command is longer than a DOS line (127 characters)");
       }
       if (line.find_first_of("\r\n") != std::string::npos) return usage_error("-c: one line per command");
       o.commands.push_back(line);
       return Status{};
     }},
    {"--headless", nullptr, nullptr, "no window: emulated time runs as fast as the host allows",
     &set<&RunOptions::headless, true>},
    {"--drive", "DIR", "a directory", "host directory of drive C: (default: the current directory)",
     [](RunOptions& o, const std::string& v) {
       o.drive = v;
       o.drive_given = true;
       return Status{};
     }},
    {"--keys", "SCRIPT", "a script", "keys to type, e.g. 'NAME{enter}4{enter}{wait:2}x'",
     [](RunOptions& o, const std::string& v) {
       // Appended, not replaced: several --keys and --keys-file options join into one script in
       // command-line order, with nothing put between them.
       o.keys += v;
       return Status{};
     }},
    {"--keys-file", "FILE", "a file", "the key script from a file (at most 16 MB)",
     [](RunOptions& o, const std::string& v) {
       Status why;
       const std::optional<std::string> text = read_keys_file(v, why);
       if (!text) return why;
       o.keys += *text;
       return Status{};
     }},
    {"--screenshot", "FILE", "a file", "PNG of the screen when the machine ends (640x480 in mode 12h)",
     [](RunOptions& o, const std::string& v) { return check_capture(v, CaptureKind::Png, o.screenshot); }},
    {"--record", "FILE", "a file", "animated GIF of the run in emulated time (a palette per frame)",
     [](RunOptions& o, const std::string& v) { return check_capture(v, CaptureKind::Gif, o.record); }},
    {"--audio", "FILE", "a file", "WAV of the speaker",
     [](RunOptions& o, const std::string& v) { return check_capture(v, CaptureKind::Wav, o.audio); }},
    {"--capture-dir", "DIR", "a directory",
     "where the window's capture keys write (default: the current directory)",
     [](RunOptions& o, const std::string& v) {
       // Tests the directory by asking about a made-up file in it; the message is then replaced by
       // one that names the directory the user typed.
       if (!capture_writer().check_output(std::filesystem::path(v) / "x.png", CaptureKind::Png).ok()) {
         return usage_error("--capture-dir " + v + ": not a directory that can be written");
       }
       o.capture_dir = v;
       return Status{};
     }},
    {"--scale", "N", "a number", "window scale factor 1 to 8 (default: the largest that fits the screen)",
     [](RunOptions& o, const std::string& v) {
       int n = 0;
       auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
       // The whole text must be the number: "4x" stops at x, an empty value parses nothing, and
       // from_chars takes no leading plus, so "+4" fails too. A typed 0 is refused as well;
       // Window::open reads a scale of 0 as the largest that fits.
       if (ec != std::errc() || p != v.data() + v.size() || n < 1 || n > 8) {
         return usage_error("--scale takes 1 to 8");
       }
       o.scale = n;
       return Status{};
     }},
    {"--fullscreen", nullptr, nullptr, "start in fullscreen", &set<&RunOptions::fullscreen, true>},
    {"--scaling", "MODE", "whole or fit",
     "whole: the largest whole factor that fits, centred on black (the\n"
     "                      default); fit: smoothly to the largest 4:3 picture, at uneven factors",
     [](RunOptions& o, const std::string& v) {
       if (v == "whole") {
         o.scaling = Scaling::Whole;
       } else if (v == "fit") {
         o.scaling = Scaling::Fit;
       } else {
         return usage_error("--scaling takes whole or fit");
       }
       return Status{};
     }},
    {"--no-sound", nullptr, nullptr, "do not open a sound device", &set<&RunOptions::sound, false>},
    {"--speed", "X", "a number", "speed of work that takes time on a PC (default 1; waiting is not affected)",
     [](RunOptions& o, const std::string& v) {
       char* end = nullptr;
       const double speed = std::strtod(v.c_str(), &end);
       // The range test is written as a negation so that "nan" fails: each comparison with it is
       // false. An empty value passes the end test with 0 and is caught by the range.
       if (end != v.c_str() + v.size() || !(speed >= 0.01 && speed <= 1000)) {
         return usage_error("--speed takes 0.01 to 1000");
       }
       o.speed = speed;
       return Status{};
     }},
    {"--help", nullptr, nullptr, "this text", nullptr, Option::Shows::Usage},
    {"--version", nullptr, nullptr, "the version", nullptr, Option::Shows::Version},
};

const Option* find_option(const std::string& name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

// An empty fixed_program selects the general text with its three ways to start; otherwise the text
// is for a command tied to one program.
std::string usage(const std::string& command, const std::string& fixed_program) {
  const int taken = fixed_program.empty() ? -1 : arguments_taken(fixed_program);
  const std::string what = taken == 0 ? "" : taken == 1 ? " [NAME]" : " [ARGS...]";
  std::string s;
  if (fixed_program.empty()) {
    s = "Usage: " + command +
        " [options] [-c COMMAND]... [PROGRAM [ARGS...]]\n"
        "Boots the virtual PC with drive C: on a host directory.\n"
        "  " +
        command +
        " [options] PROGRAM [ARGS...]\n"
        "      runs one built-in DOS program (QIMVIEW, PCX2QIM, QIMDEMO, QIMGRAB) with ARGS as its\n"
        "      command tail; its exit code is the exit status.\n"
        "  " +
        command +
        " [options] [-c COMMAND]...\n"
        "      opens the DOS prompt C:\\> (COMMAND): programs are started by name, resident ones stay\n"
        "      under the next; EXIT ends the session with status 0.\n"
        "  " +
        command +
        " [options] -c COMMAND... PROGRAM [ARGS...]\n"
        "      types the commands at the prompt, then runs PROGRAM there; the session ends with the\n"
        "      program's exit code when it ends.\n"
        "Program names are matched without regard to case, with or without .EXE or .COM. Options\n"
        "come before PROGRAM: everything after it is its command tail.\n";
  } else {
    s = "Usage: " + command + " [options] [-c COMMAND]..." + what +
        "\n"
        "Runs " +
        fixed_program +
        " on the virtual PC with drive C: on a host directory; with -c, at the DOS\n"
        "prompt after the commands.\n";
    if (fixed_program == "QIMDEMO") {
      s += "Without --drive, drive C: is the show's own pictures, installed with the command.\n";
    }
  }
  s += "\n"
       "Options (they come before " +
       std::string(fixed_program.empty() ? "the program's name" : "the arguments") +
       "; -- passes what follows to the program):\n";
  for (const Option& option : kOptions) {
    std::string left = option.name;
    if (option.value != nullptr) left += std::string(" ") + option.value;
    // Pads to kHelpColumn but keeps at least one blank: "-c COMMAND", 10 characters, grows to 20,
    // while a left side of 20 would become 21 and push its help one to the right. The second help
    // line of --scaling is indented by hand, so it must follow a change of kHelpColumn.
    left.resize(std::max(left.size() + 1, kHelpColumn), ' ');
    s += "  " + left + option.help + "\n";
  }
  s += "\n"
       "Keys of the window (they never reach the virtual PC; every other key does, CTRL/ENTER,\n"
       "CTRL/END, CTRL+SHIFT+ENTER and ALT+CTRL+ENTER included):\n"
       "  Alt+Enter           fullscreen on and off\n"
       "  Ctrl+Alt+P          screenshot: SCREEN0001.png, SCREEN0002.png, ... in the capture directory\n"
       "  Ctrl+Alt+W          start, and stop, a sound recording: SOUND0001.wav, ...\n"
       "Each says what it did in the window for two seconds, never in a capture.\n"
       "Closing the window ends the run (status 0).\n"
       "\n"
       "The prompt: DIR [pattern] [/W], CD, MD, RD, DEL, REN, COPY source [target], TYPE, CLS, VER, ECHO,\n"
       "EXIT and MEM (the memory blocks: segment, bytes, owner, what they hold; free memory). Any other\n"
       "word must name a built-in program; the rest of the line is its command tail. Headless, the\n"
       "prompt's text goes to standard output as the programs' text does.\n"
       "\n"
       "Key scripts: plain characters are typed one at a time, each when the program next looks for a key\n"
       "and finds none. {wait:SECONDS} makes the next key come that many seconds of emulated time after\n"
       "the previous one (at most a week), whatever the program is doing (type-ahead, keys during a fade).\n"
       "Named keys: {enter} {esc} {bksp} {tab} {space} {up} {down} {left} {right} {home} {end} {pgup}\n"
       "{pgdn} {ins} {del} {f1}..{f12} {kpenter}, with modifiers as in {ctrl+enter} {ctrl+end} {alt+x}\n"
       "{shift+tab}; {snap:FILE.png} saves a screenshot at that point; {{ is a literal brace. The -c\n"
       "commands are typed first, each when the prompt waits for a line; the key script serves everything\n"
       "else (the programs those commands start, then the prompt or the program).\n"
       "\n"
       "Example: a resident grabber, the demo under it, then the memory:\n"
       "  " +
       command +
       " -c QIMGRAB -c QIMDEMO --keys '{ctrl+enter}{wait:1}       MEM{enter}EXIT{enter}'\n"
       "\n"
       "Exit status: the program's exit code (0 after EXIT at the prompt); 1 when a capture, or standard\n"
       "output, could not be written; 2 for a bad command line (also: no display without --headless); 3\n"
       "when a headless run's key script is used up while a program or the prompt waits for a key; 4 for a\n"
       "machine fault; 130, 143, 129, 141 when ended by SIGINT, SIGTERM, SIGHUP, SIGPIPE (captures are\n"
       "then finished or not left at all).\n";
  return s;
}

// Each argument brings its own leading blank, which counts towards the limit: {"A", "BC"} becomes
// " A BC", 5 characters, and a single argument may have 125. No arguments give an empty tail,
// which is not the same as nullopt, the answer for one too long.
std::optional<std::string> command_tail(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& a : args) tail += " " + a;
  // DOS keeps the tail in 128 bytes of the program's prefix: a length byte, up to 126 characters
  // and a carriage return.
  if (tail.size() > 126) return std::nullopt;
  return tail;
}

std::string version_text(const std::string& command) {
  // QIM_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  return command + " (QIM suite) " QIM_VERSION "\n";
}

// Checks existence, then kind, then rights, so that the message names the first thing that is
// wrong. stat() follows symbolic links, so a link to a directory is accepted. An OK status means
// no problem.
Status drive_problem(const std::filesystem::path& dir) {
  const std::string name = dir.string();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // Kept because building the message may change errno.
    const int e = errno;
    if (e == ENOENT) return usage_error("drive directory " + name + " does not exist");
    return usage_error("drive directory " + name + ": " + std::strerror(e));
  }
  if (!S_ISDIR(st.st_mode)) return usage_error("drive directory " + name + " is not a directory");
  // Read permission lists the directory and execute permission reaches the files in it. Write
  // permission is not asked for, so a read-only directory passes.
  if (::access(dir.c_str(), R_OK | X_OK) != 0) {
    return usage_error("drive directory " + name + " cannot be read: " + std::strerror(errno));
  }
  return {};
}

namespace {

// What the fixed commands' programs take after their name: QIMVIEW nothing, PCX2QIM one picture name.
// A program not listed takes whatever it is given.
int arguments_taken(const std::string& program) {
  if (program == "QIMVIEW") return 0;
  if (program == "PCX2QIM") return 1;
  return -1;
}

// A key script file: a regular file of at most kMaxKeysFileBytes; read no further than that, so that
// /dev/zero or a huge file cannot exhaust memory.
std::optional<std::string> read_keys_file(const std::string& path, Status& why) {
  std::error_code ec;
  // On Linux a directory can be opened as a stream and fails only when read, so it is caught here.
  // With ec a missing path does not throw: it counts as no directory and the open below reports
  // it.
  if (std::filesystem::is_directory(path, ec)) {
    why = usage_error("key script " + path + " is a directory");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = Status::error(StatusCode::Io, "cannot read key script " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  // One byte more than allowed: a file of exactly the limit fills all but that byte, and a longer
  // one fills it and is refused, without the rest being read.
  std::string s(static_cast<size_t>(kMaxKeysFileBytes) + 1, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  // A file shorter than the buffer sets failbit and eofbit, which is normal here, so gcount()
  // gives the length and only bad() below counts as a read error.
  s.resize(static_cast<size_t>(in.gcount()));
  if (s.size() > kMaxKeysFileBytes) {
    why = Status::error(StatusCode::TooLarge, "key script " + path + " is larger than 16 MB");
    return std::nullopt;
  }
  if (in.bad()) {
    why = Status::error(StatusCode::Io, "cannot read key script " + path);
    return std::nullopt;
  }
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// Goes from left to right and stops at the first error. Returns the options with status 0, a help
// or version text with no options and status 0, or a message with status 2.
ParseResult parse_options(const std::vector<std::string>& argv, const std::string& fixed_program) {
  const std::string command = argv.empty() ? "qimpc" : std::filesystem::path(argv[0]).filename().string();
  RunOptions o;
  o.command = command;
  auto fail = [&](const std::string& why) {
    return ParseResult{std::nullopt, command + ": " + why + "\nTry '" + command + " --help'.\n", 2};
  };
  size_t i = 1;
  bool passed_through = false;  // "--" was given: everything after it is the program's
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // "--name=value" is "--name value".
    const size_t equals = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
    // Only arguments that start with "--" are split, at the first equals sign: "--drive=a=b" gives
    // the value "a=b", while "-c=DIR" stays whole, matches no option and so ends the options.
    const std::string name = equals == std::string::npos ? a : a.substr(0, equals);
    const Option* option = find_option(name);
    if (option != nullptr && equals != std::string::npos && option->value == nullptr) {
      return fail(name + " takes no value");
    }
    if (option == nullptr) {
      // A plain word, or one with a single dash such as "-x", ends the options and starts the
      // program part.
      if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;
      if (a == "--") {
        ++i;
        passed_through = true;
        break;
      }
      return fail("unknown option " + a);
    }
    // Answers at once: arguments further right are not looked at, but an error further left has
    // already won.
    if (option->shows == Option::Shows::Usage)
      return ParseResult{std::nullopt, usage(command, fixed_program), 0};
    if (option->shows == Option::Shows::Version) return ParseResult{std::nullopt, version_text(command), 0};
    std::string value;
    if (option->value != nullptr && equals != std::string::npos) {
      value = a.substr(equals + 1);
    } else if (option->value != nullptr) {
      if (i + 1 >= argv.size()) return fail(std::string(option->name) + " needs " + option->missing);
      // The next argument is the value whatever it looks like: in "--keys --headless" the script
      // is "--headless".
      value = argv[++i];
    }
    if (const Status s = option->apply(o, value); !s.ok()) return fail(s.message());
  }
  if (fixed_program.empty()) {
    // No program: the session is the prompt.
    if (i < argv.size()) o.program = argv[i++];
  } else {
    o.program = fixed_program;
  }
  // The suite's programs take no options of this kind: an option after the program's name is one of
  // ours, put in the wrong place, not a command tail. "--" passes anything through.
  for (size_t k = i; k < argv.size(); ++k) {
    // Only the first "--" is dropped: PROGRAM -- --x -- passes "--x" and "--". If one already came
    // before the program, this one is an argument too.
    if (!passed_through && argv[k] == "--") {
      passed_through = true;
      continue;
    }
    if (!passed_through && argv[k].size() > 2 && argv[k].compare(0, 2, "--") == 0) {
      const std::string where = fixed_program.empty() ? "before the program's name" : "before its arguments";
      return fail(argv[k] + ": " + command + "'s options come " + where +
                  " (use -- to pass it to the program)");
    }
    o.args.push_back(argv[k]);
  }
  if (!fixed_program.empty()) {
    const int taken = arguments_taken(fixed_program);
    if (taken >= 0 && static_cast<int>(o.args.size()) > taken) {
      return fail(taken == 0 ? fixed_program + " takes no arguments"
                             : fixed_program + " takes one name, without extension (" + command + " NAME)");
    }
  }
  // The tail itself is thrown away; the check here means that command_tail() on these arguments
  // does not come back empty-handed later.
  if (!command_tail(o.args)) return fail("the arguments are longer than a DOS command line (126 characters)");
  // Done last, on the final value: of several --drive options only the last must exist.
  if (const Status problem = drive_problem(o.drive); !problem.ok()) return fail(problem.message());
  return ParseResult{o, {}, 0};
}

}  // namespace qim::front
