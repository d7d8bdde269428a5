#include "payroll/period/interruption.h"

#include <signal.h>

#include <atomic>

namespace tolvs::payroll {
namespace {

// Set by the handler on the thread the signal lands on and read by any thread of the run (the writer thread
// checks it between loans): an atomic, not a volatile sig_atomic_t, which only the handler's own thread may
// read. Lock-free, so the handler may store it.
std::atomic<int> interrupting_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void Interrupt(int signal) { interrupting_signal.store(signal); }

}  // namespace

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = &Interrupt;
  sigemptyset(&action.sa_mask);
  // The handler gives way to the default at its first signal: a second one ends the process at once.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptingSignal() { return interrupting_signal.load(); }

Status CheckNotInterrupted() {
  return interrupting_signal.load() == 0 ? Status::Ok() : Status::Error("interrupted");
}

}  // namespace tolvs::payroll
