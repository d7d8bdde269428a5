#include "payroll/period/interruption.h"

#include <signal.h>

namespace tolvs::payroll {
namespace {

volatile sig_atomic_t interrupting_signal = 0;

void Interrupt(int signal) { interrupting_signal = signal; }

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

int InterruptingSignal() { return interrupting_signal; }

Status CheckNotInterrupted() {
  return interrupting_signal == 0 ? Status::Ok() : Status::Error("interrupted");
}

}  // namespace tolvs::payroll
