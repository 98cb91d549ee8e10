#include "hostio/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstring>

namespace qim::hostio {

namespace {

// A place is free, being filled, or holds a path the handler may remove. The handler reads only
// places that hold one, so it never sees half a path.
enum Place : int { kFree, kFilling, kHeld };

// A parallel batch of the host tool holds a temporary a thread and those waiting for their turn.
constexpr int kPlaces = kMaxTemporaries;
constexpr std::size_t kPathMax = 4096;

struct Temporary {
  std::atomic<int> state{kFree};
  char path[kPathMax]{};
};
Temporary g_temporaries[kPlaces];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the registry without a lock");

std::atomic<int> g_pending{0};
// Temporaries being made on some thread now, and whether the end has begun: then none begins.
std::atomic<int> g_making{0};
std::atomic<bool> g_ending{false};

// Waits until the temporaries under way on other threads are registered; none is begun after.
void close_registry() {
  g_ending.store(true);
  while (g_making.load() > 0) {
  }
}
std::atomic<bool> g_scope_open{false};
SignalPolicy g_policy{SignalPolicy::EndNow};

void on_signal(int signal) {
  if (g_policy == SignalPolicy::FinishFirst) {
    int none = 0;
    if (g_pending.compare_exchange_strong(none, signal)) return;
    close_registry();
    remove_temporaries_now();
    ::_exit(128 + g_pending.load());
  }
  // The signal stays blocked while its handler runs: raised again under the default action, it ends
  // the process as soon as the handler returns.
  close_registry();
  remove_temporaries_now();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int register_temporary(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= kPathMax) return -1;
  for (int i = 0; i < kPlaces; ++i) {
    int expected = kFree;
    if (g_temporaries[i].state.compare_exchange_strong(expected, kFilling)) {
      std::memcpy(g_temporaries[i].path, path, length + 1);
      g_temporaries[i].state.store(kHeld);
      return i;
    }
  }
  return -1;
}

void unregister_temporary(int ticket) {
  if (ticket >= 0 && ticket < kPlaces) g_temporaries[ticket].state.store(kFree);
}

void remove_temporaries_now() {
  for (Temporary& t : g_temporaries) {
    if (t.state.load() == kHeld) ::unlink(t.path);
  }
}

MakingTemporary::MakingTemporary() {
  sigset_t block;
  sigemptyset(&block);
  for (int s : SignalScope::kSignals) sigaddset(&block, s);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved_);
  g_making.fetch_add(1);
  ending_ = g_ending.load();
}

MakingTemporary::~MakingTemporary() {
  g_making.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

SignalScope::SignalScope(SignalPolicy policy) {
  [[maybe_unused]] const bool was_open = g_scope_open.exchange(true);
  assert(!was_open && "one signal scope at a time");
  g_policy = policy;
  g_pending.store(0);
  struct sigaction sa {};
  sa.sa_handler = &on_signal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &saved_[i]);
}

SignalScope::~SignalScope() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
  g_scope_open.store(false);
}

int SignalScope::pending() {
  return g_pending.load();
}

}  // namespace qim::hostio
