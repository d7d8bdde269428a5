// The module's one export, TOLVS@F: the symbol TOLVS at version node F (see tolvs.map).
//
// It takes no arguments: the host binds its HostData and HostServices to the calling thread before the call
// (host/binding.h). The module raises nothing of its own; an exception that the host throws from its stop
// message, to end the run, passes through, and the run's buffers are released on the way.
#include "engine/deduction_run.h"

extern "C" __attribute__((visibility("default"))) void TOLVS() {
  tolvs::DeductionRun run;
  run.Run();
}
