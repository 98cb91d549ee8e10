#include "front/options.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace qim::front {

std::string usage(const std::string& command, const std::string& fixed_program) {
  const std::string what = fixed_program.empty() ? " PROGRAM [ARGS...]" : " [ARGS...]";
  std::string s = "Usage: " + command + " [options]" + what + "\n";
  if (fixed_program.empty()) {
    s += "Boots the virtual PC with drive C: on a host directory and runs a built-in DOS program\n"
         "(QIMVIEW, PCX2QIM, ...). Names are matched without regard to case.\n";
  } else {
    s += "Runs " + fixed_program + " on the virtual PC with drive C: on a host directory.\n";
  }
  s +=
      "\n"
      "Options:\n"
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
      "Key scripts: plain characters are typed one at a time, each when the program next looks for a key\n"
      "and finds none. {wait:SECONDS} makes the next key come that many seconds of emulated time after\n"
      "the previous one, whatever the program is doing (type-ahead, keys during a fade). Named keys:\n"
      "{enter} {esc} {bksp} {tab} {space} {up} {down} {left} {right} {home} {end} {pgup} {pgdn} {ins}\n"
      "{del} {f1}..{f12} {kpenter}, with modifiers as in {ctrl+enter} {ctrl+end} {alt+x} {shift+tab};\n"
      "{snap:FILE.png} saves a screenshot at that point; {{ is a literal brace.\n"
      "\n"
      "Exit status: the program's exit code; 2 for a bad command line; 3 when a headless run's key script\n"
      "is used up while the program waits for a key; 4 for a machine fault.\n";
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
    if (i >= argv.size()) return fail("no program named");
    o.program = argv[i++];
  } else {
    o.program = fixed_program;
  }
  o.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
  if (!command_tail(o.args)) return fail("the arguments are longer than a DOS command line (126 characters)");
  if (!std::filesystem::is_directory(o.drive)) return fail("drive directory " + o.drive.string() + " does not exist");
  return ParseResult{o, {}, 0};
}

}  // namespace qim::front
