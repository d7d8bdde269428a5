#include "payroll/transaction/interruption.h"

#include <signal.h>
#include <time.h>

#include <atomic>

namespace tolvs::payroll {
namespace {

// Set by the handler on the thread the signal lands on and read by any thread of the run (the writer thread
// checks it between loans): an atomic, not a volatile sig_atomic_t, which only the handler's own thread may
// read. Lock-free, so the handler may store it.
std::atomic<int> interrupting_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// When the first signal came (CLOCK_MONOTONIC, nanoseconds).
std::atomic<long long> first_signal_at{0};
static_assert(std::atomic<long long>::is_always_lock_free);

// A second signal within this time of the first is the same request: `timeout` and a terminal signal both
// the process and its group, so one Ctrl-C or one timeout can deliver it twice. A later one ends the process
// at once, for a user who will not wait for the rollback.
constexpr long long kSameRequestNs = 1'000'000'000;

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void Interrupt(int signal) {
  const long long now = MonotonicNs();
  int none = 0;
  if (interrupting_signal.compare_exchange_strong(none, signal)) {
    first_signal_at.store(now);
    return;
  }
  if (now - first_signal_at.load() < kSameRequestNs) return;
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = &Interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptingSignal() { return interrupting_signal.load(); }

Status CheckNotInterrupted() {
  return interrupting_signal.load() == 0 ? Status::Ok() : Status::Error("interrupted");
}

}  // namespace tolvs::payroll
