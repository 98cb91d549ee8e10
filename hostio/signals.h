// The one way a host program ends on SIGINT, SIGTERM, SIGHUP and SIGPIPE, and the temporary files it
// takes away when it does.
//
// A temporary file that becomes an output when complete is registered here while it exists. Whatever
// ends the process through these signals removes every registered file first, so that a signal leaves
// the older outputs as they were and no half-written file beside them. The registry is plain storage
// that a signal handler may read: registering takes no lock, and removal calls only unlink.
//
// Two policies, one per kind of program:
//   end_now       the host tool: the files go, and the process ends by the signal itself (the shell
//                 sees 130, 143, 129, 141).
//   finish_first  the virtual PC's front ends: the first signal is noted for the run to end in order at
//                 its next safe point (pending()), finishing its captures; a second one, while that is
//                 going on, removes the files and exits at once with 128 + the first signal's number.
#pragma once

#include <array>
#include <csignal>

namespace qim::hostio {

// Temporaries that can be registered at once.
inline constexpr int kMaxTemporaries = 256;

// Registers the temporary file `path` for removal; the ticket unregisters it. -1 when the path is
// too long for the registry or every place is taken: the file is written still, only a signal then
// leaves it behind.
int register_temporary(const char* path);
void unregister_temporary(int ticket);

// Removes every registered temporary file. Async-signal-safe.
void remove_temporaries_now();

// The scope in which a thread makes a temporary file and registers it (AtomicFile::create does): the
// signals wait on this thread meanwhile, and a signal that ends the process on another thread waits
// for the scope to close, so that a file one thread is making while another ends the process is
// registered, and removed, first. Once the end has begun no file may be made: ending() is then true.
class MakingTemporary {
 public:
  MakingTemporary();
  ~MakingTemporary();
  MakingTemporary(const MakingTemporary&) = delete;
  MakingTemporary& operator=(const MakingTemporary&) = delete;

  bool ending() const { return ending_; }

 private:
  sigset_t saved_{};
  bool ending_ = false;
};

enum class SignalPolicy { EndNow, FinishFirst };

// The handlers of one policy for the scope's lifetime; the ones there before come back after it. One
// scope at a time.
class SignalScope {
 public:
  static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

  explicit SignalScope(SignalPolicy policy);
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  // Under finish_first: the signal that asked for the end, 0 while none came.
  static int pending();

 private:
  std::array<struct sigaction, kSignals.size()> saved_{};
};

}  // namespace qim::hostio
