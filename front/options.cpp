#include "front/options.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace qim::front {

std::string usage(const std::string& command, const std::string& fixed_program) {
  std::string s;
  if (fixed_program.empty()) {
    s = "Usage: " + command + " [options] [-c COMMAND]... [PROGRAM [ARGS...]]\n"
        "Boots the virtual PC with drive C: on a host directory.\n"
        "  " + command + " [options] PROGRAM [ARGS...]\n"
        "      runs one built-in DOS program (QIMVIEW, PCX2QIM, QIMDEMO, QIMGRAB) with ARGS as its\n"
        "      command tail; its exit code is the exit status.\n"
        "  " + command + " [options] [-c COMMAND]...\n"
        "      opens the DOS prompt C:\\> (COMMAND): programs are started by name, resident ones stay\n"
        "      under the next; EXIT ends the session with status 0.\n"
        "  " + command + " [options] -c COMMAND... PROGRAM [ARGS...]\n"
        "      types the commands at the prompt, then runs PROGRAM there; the session ends with the\n"
        "      program's exit code when it ends.\n"
        "Program names are matched without regard to case, with or without .EXE or .COM. Options\n"
        "come before PROGRAM: everything after it is its command tail.\n";
  } else {
    s = "Usage: " + command + " [options] [-c COMMAND]... [ARGS...]\n"
        "Runs " + fixed_program + " on the virtual PC with drive C: on a host directory; with -c, at the DOS\n"
        "prompt after the commands.\n";
  }
  s +=
      "\n"
      "Options:\n"
      "  -c COMMAND          type COMMAND at the DOS prompt (repeatable, in order), e.g. -c QIMGRAB\n"
      "  --headless          no window: emulated time runs as fast as the host allows\n"
      "  --drive DIR         host directory of drive C: (default: the current directory)\n"
      "  --keys SCRIPT       keys to type, e.g. 'NAME{enter}4{enter}{wait:2}x'\n"
      "  --keys-file FILE    the key script from a file\n"
      "  --screenshot FILE   PNG of the screen when the machine ends (640x480 in mode 12h)\n"
      "  --record FILE       animated GIF of the run in emulated time (a palette per frame)\n"
      "  --audio FILE        WAV of the speaker\n"
      "  --scale N           window scale factor (default 2)\n"
      "  --fullscreen        fullscreen window\n"
      "  --speed X           speed of work that takes time on a PC (default 1; waiting is not affected)\n"
      "  --help              this text\n"
      "\n"
      "The prompt: DIR [pattern] [/W], CD, MD, RD, DEL, REN, COPY source [target], TYPE, CLS, VER, ECHO,\n"
      "EXIT and MEM (the memory blocks: segment, bytes, owner, what they hold; free memory). Any other\n"
      "word must name a built-in program; the rest of the line is its command tail. Headless, the\n"
      "prompt's text goes to standard output as the programs' text does.\n"
      "\n"
      "Key scripts: plain characters are typed one at a time, each when the program next looks for a key\n"
      "and finds none. {wait:SECONDS} makes the next key come that many seconds of emulated time after\n"
      "the previous one, whatever the program is doing (type-ahead, keys during a fade). Named keys:\n"
      "{enter} {esc} {bksp} {tab} {space} {up} {down} {left} {right} {home} {end} {pgup} {pgdn} {ins}\n"
      "{del} {f1}..{f12} {kpenter}, with modifiers as in {ctrl+enter} {ctrl+end} {alt+x} {shift+tab};\n"
      "{snap:FILE.png} saves a screenshot at that point; {{ is a literal brace. The -c commands are\n"
      "typed first, each when the prompt waits for a line; the key script serves everything else (the\n"
      "programs those commands start, then the prompt or the program).\n"
      "\n"
      "Example: a resident grabber, the demo under it, then the memory:\n"
      "  " + command + " -c QIMGRAB -c QIMDEMO --keys '{ctrl+enter}{wait:1}       MEM{enter}EXIT{enter}'\n"
      "\n"
      "Exit status: the program's exit code (0 after EXIT at the prompt); 2 for a bad command line; 3 when\n"
      "a headless run's key script is used up while a program or the prompt waits for a key; 4 for a\n"
      "machine fault.\n";
  return s;
}

std::optional<std::string> command_tail(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& a : args) tail += " " + a;
  if (tail.size() > 126) return std::nullopt;
  return tail;
}

ParseResult parse_options(const std::vector<std::string>& argv, const std::string& fixed_program) {
  const std::string command = argv.empty() ? "qimpc" : std::filesystem::path(argv[0]).filename().string();
  RunOptions o;
  auto fail = [&](const std::string& why) {
    return ParseResult{std::nullopt, command + ": " + why + "\nTry '" + command + " --help'.\n", 2};
  };
  size_t i = 1;
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-c") {
      if (i + 1 >= argv.size()) return fail("-c needs a command");
      const std::string& line = argv[++i];
      if (line.size() > kMaxPromptLine) return fail("-c: the command is longer than a DOS line (127 characters)");
      if (line.find_first_of("\r\n") != std::string::npos) return fail("-c: one line per command");
      o.commands.push_back(line);
      continue;
    }
    if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= argv.size()) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help") return ParseResult{std::nullopt, usage(command, fixed_program), 0};
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--drive") {
      if (!value(v)) return fail("--drive needs a directory");
      o.drive = v;
    } else if (a == "--keys") {
      if (!value(v)) return fail("--keys needs a script");
      o.keys += v;
    } else if (a == "--keys-file") {
      if (!value(v)) return fail("--keys-file needs a file");
      std::ifstream in(v);
      if (!in) return fail("cannot read key script " + v);
      std::ostringstream text;
      text << in.rdbuf();
      std::string s = text.str();
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      o.keys += s;
    } else if (a == "--screenshot") {
      if (!value(v)) return fail("--screenshot needs a file");
      o.screenshot = v;
    } else if (a == "--record") {
      if (!value(v)) return fail("--record needs a file");
      o.record = v;
    } else if (a == "--audio") {
      if (!value(v)) return fail("--audio needs a file");
      o.audio = v;
    } else if (a == "--scale") {
      if (!value(v)) return fail("--scale needs a number");
      int n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || p != v.data() + v.size() || n < 1 || n > 8) return fail("--scale takes 1 to 8");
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
  o.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
  if (!command_tail(o.args)) return fail("the arguments are longer than a DOS command line (126 characters)");
  if (!std::filesystem::is_directory(o.drive)) return fail("drive directory " + o.drive.string() + " does not exist");
  return ParseResult{o, {}, 0};
}

}  // namespace qim::front
