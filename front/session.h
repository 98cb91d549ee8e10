// One run of the virtual PC: boot it with drive C: on a host directory, run a built-in program in a
// window or headless, and write the captures that were asked for.
#pragma once

#include <iosfwd>

#include "front/options.h"
#include "pc/dos/programs.h"

namespace qim::front {

// Returns the exit status for the host: the program's exit code, or one of the statuses that --help
// lists (2 bad command line, 3 key script used up while the program waits, 4 machine fault).
int run_session(const RunOptions& options, const pc::ProgramRegistry& programs, std::ostream& out,
                std::ostream& err);

inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusScriptUsedUp = 3;
inline constexpr int kStatusMachineFault = 4;

}  // namespace qim::front
