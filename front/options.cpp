#include "front/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "front/capture.h"

namespace qim::front {

namespace {
int arguments_taken(const std::string& program);
}  // namespace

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
  }
  s += "\n"
       "Options (they come before " +
       std::string(fixed_program.empty() ? "the program's name" : "the arguments") +
       "; -- passes what follows to the program):\n"
       "  -c COMMAND          type COMMAND at the DOS prompt (repeatable, in order), e.g. -c QIMGRAB\n"
       "  --headless          no window: emulated time runs as fast as the host allows\n"
       "  --drive DIR         host directory of drive C: (default: the current directory)\n"
       "  --keys SCRIPT       keys to type, e.g. 'NAME{enter}4{enter}{wait:2}x'\n"
       "  --keys-file FILE    the key script from a file (at most 16 MB)\n"
       "  --screenshot FILE   PNG of the screen when the machine ends (640x480 in mode 12h)\n"
       "  --record FILE       animated GIF of the run in emulated time (a palette per frame)\n"
       "  --audio FILE        WAV of the speaker\n"
       "  --capture-dir DIR   where the window's capture keys write (default: the current directory)\n"
       "  --scale N           window scale factor 1 to 8 (default: the largest that fits the screen)\n"
       "  --fullscreen        start in fullscreen\n"
       "  --no-sound          do not open a sound device\n"
       "  --speed X           speed of work that takes time on a PC (default 1; waiting is not affected)\n"
       "  --help              this text\n"
       "  --version           the version\n"
       "\n"
       "Keys of the window (they never reach the virtual PC; every other key does, CTRL/ENTER,\n"
       "CTRL/END, CTRL+SHIFT+ENTER and ALT+CTRL+ENTER included):\n"
       "  Alt+Enter           fullscreen on and off\n"
       "  Ctrl+Alt+P          screenshot: SCREEN0001.png, SCREEN0002.png, ... in the capture directory\n"
       "  Ctrl+Alt+W          start, and stop, a sound recording: SOUND0001.wav, ...\n"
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
       "Exit status: the program's exit code (0 after EXIT at the prompt); 1 when a capture could not be\n"
       "written; 2 for a bad command line (also: no display without --headless); 3 when a headless run's\n"
       "key script is used up while a program or the prompt waits for a key; 4 for a machine fault; 130,\n"
       "143, 141 when ended by SIGINT, SIGTERM, SIGPIPE (captures are then finished or not left at all).\n";
  return s;
}

std::optional<std::string> command_tail(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& a : args) tail += " " + a;
  if (tail.size() > 126) return std::nullopt;
  return tail;
}

std::string version_text(const std::string& command) {
  return command + " (QIM suite) " QIM_VERSION "\n";
}

std::string drive_problem(const std::filesystem::path& dir) {
  const std::string name = dir.string();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT) return "drive directory " + name + " does not exist";
    return "drive directory " + name + ": " + std::strerror(e);
  }
  if (!S_ISDIR(st.st_mode)) return "drive directory " + name + " is not a directory";
  if (::access(dir.c_str(), R_OK | X_OK) != 0) {
    return "drive directory " + name + " cannot be read: " + std::strerror(errno);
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
std::optional<std::string> read_keys_file(const std::string& path, std::string& why) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    why = "key script " + path + " is a directory";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read key script " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string s(static_cast<size_t>(kMaxKeysFileBytes) + 1, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(in.gcount()));
  if (s.size() > kMaxKeysFileBytes) {
    why = "key script " + path + " is larger than 16 MB";
    return std::nullopt;
  }
  if (in.bad()) {
    why = "cannot read key script " + path;
    return std::nullopt;
  }
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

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
    if (a == "-c") {
      if (i + 1 >= argv.size()) return fail("-c needs a command");
      const std::string& line = argv[++i];
      if (line.size() > kMaxPromptLine)
        return fail("-c: the command is longer than a DOS line (127 characters)");
      if (line.find_first_of("\r\n") != std::string::npos) return fail("-c: one line per command");
      o.commands.push_back(line);
      continue;
    }
    if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;
    if (a == "--") {
      ++i;
      passed_through = true;
      break;
    }
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= argv.size()) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help") return ParseResult{std::nullopt, usage(command, fixed_program), 0};
    if (a == "--version") return ParseResult{std::nullopt, version_text(command), 0};
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--no-sound") {
      o.sound = false;
    } else if (a == "--drive") {
      if (!value(v)) return fail("--drive needs a directory");
      o.drive = v;
    } else if (a == "--keys") {
      if (!value(v)) return fail("--keys needs a script");
      o.keys += v;
    } else if (a == "--keys-file") {
      if (!value(v)) return fail("--keys-file needs a file");
      std::string why;
      const std::optional<std::string> text = read_keys_file(v, why);
      if (!text) return fail(why);
      o.keys += *text;
    } else if (a == "--screenshot") {
      if (!value(v)) return fail("--screenshot needs a file");
      if (Error e = check_output(v, CaptureKind::Png); !e.empty()) return fail(e);
      o.screenshot = v;
    } else if (a == "--record") {
      if (!value(v)) return fail("--record needs a file");
      if (Error e = check_output(v, CaptureKind::Gif); !e.empty()) return fail(e);
      o.record = v;
    } else if (a == "--audio") {
      if (!value(v)) return fail("--audio needs a file");
      if (Error e = check_output(v, CaptureKind::Wav); !e.empty()) return fail(e);
      o.audio = v;
    } else if (a == "--capture-dir") {
      if (!value(v)) return fail("--capture-dir needs a directory");
      if (Error e = check_output(std::filesystem::path(v) / "x.png", CaptureKind::Png); !e.empty()) {
        return fail("--capture-dir " + v + ": not a directory that can be written");
      }
      o.capture_dir = v;
    } else if (a == "--scale") {
      if (!value(v)) return fail("--scale needs a number");
      int n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || p != v.data() + v.size() || n < 1 || n > 8)
        return fail("--scale takes 1 to 8");
      o.scale = n;
    } else if (a == "--speed") {
      if (!value(v)) return fail("--speed needs a number");
      char* end = nullptr;
      const double s = std::strtod(v.c_str(), &end);
      if (end != v.c_str() + v.size() || !(s >= 0.01 && s <= 1000)) return fail("--speed takes 0.01 to 1000");
      o.speed = s;
    } else {
      return fail("unknown option " + a);
    }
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
  if (!command_tail(o.args)) return fail("the arguments are longer than a DOS command line (126 characters)");
  if (const std::string problem = drive_problem(o.drive); !problem.empty()) return fail(problem);
  return ParseResult{o, {}, 0};
}

}  // namespace qim::front
