// One run of the virtual PC: boot it with drive C: on a host directory, run a built-in program in a
// window or headless, and write the captures that were asked for.
//
// A run goes in three steps: the options are checked and turned into a plan (what to run, what to type,
// what to capture), the front end brings what it has (a screen, the real-time wait that paces it, its
// own capture sinks), and the plan runs. The window front end is run_session(); another front end (a page
// with a canvas) makes its plan the same way and runs it on its own screen.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/host_screen.h"
#include "front/key_script.h"
#include "front/options.h"
#include "front/pacer.h"
#include "front/sinks.h"
#include "hostio/status.h"
#include "pc/dos/drive.h"
#include "pc/dos/programs.h"

namespace qim::front {

// What one run does, decided before the machine exists.
struct SessionPlan {
  std::string command;  // the command's own name, first on every message
  std::string program;  // the program as named on the command line; empty: the session is the prompt
  std::string name;     // the program's name without extension (the shell's at the prompt), for reports
  std::string tail;     // the program's arguments, joined by blanks
  // The session is the prompt: the shell runs, the -c lines (and the program's line, if any) are typed.
  bool at_prompt{false};
  std::vector<pc::KeyItem> prompt_keys;
  bool program_at_prompt{false};  // the last prompt line starts the program; its end ends the session
  std::vector<ScriptItem> script;
  std::filesystem::path drive;
  double speed{1.0};
  std::optional<ScreenSettings> screen;  // empty: headless
  std::filesystem::path capture_dir;     // where the front end's capture keys write
  std::filesystem::path screenshot;      // the captures, each empty when not asked for
  std::filesystem::path record;
  std::filesystem::path audio;
};

// Checks what can be checked before a run (the key script, its snapshot files, the program, the prompt's
// lines) and fills `plan`. A refusal is a usage error whose message names the problem.
hostio::Status plan_session(const RunOptions& options, const pc::ProgramRegistry& programs,
                            SessionPlan& plan);

// What a front end brings to a run.
struct FrontEnd {
  HostScreen* screen{nullptr};  // null: headless, emulated time runs as fast as the host allows
  RealTime time;                // paces a run on a screen; its wait is the run's only real-time wait
  std::vector<std::unique_ptr<CaptureSink>> sinks;  // the front end's own, after the plan's captures
  // The number of the signal that asks the run to end, 0 while none came: the run then ends at its next
  // safe point with 128 + that number, and its captures are finished. Null: nothing ends a run so.
  int (*stop_signal)(){nullptr};
  // Hears of drive C:'s temporary files while they exist (the signals' registry, so that a stop past
  // the orderly end removes them too); the drive itself removes those left when the run ends.
  pc::DosDrive::TemporaryWatch temporaries;
};

// Runs the plan; returns the exit status as run_session() does.
int run_plan(const SessionPlan& plan, const pc::ProgramRegistry& programs, FrontEnd front, std::ostream& out,
             std::ostream& err);

// The commands' front end (run_session.cpp): plan, signals, the window (unless headless), run. Returns the
// exit status for the host: the program's exit code, or one of the statuses that --help lists (2 bad command
// line, 3 key script used up while the program waits, 4 machine fault).
int run_session(const RunOptions& options, const pc::ProgramRegistry& programs, std::ostream& out,
                std::ostream& err);

inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusScriptUsedUp = 3;
inline constexpr int kStatusMachineFault = 4;

}  // namespace qim::front
