// The measuring machinery of tolvs-bench: a period's run in a fresh process (this program again, exec'd, so
// that it inherits nothing and its peak memory is its own), what that process does and prints, and the
// spawning and reading of it.
#ifndef TOLVS_BENCH_BENCH_PROCESS_H_
#define TOLVS_BENCH_BENCH_PROCESS_H_

#include <string>
#include <vector>

#include "bench/timed_database.h"

namespace tolvs::bench {

struct Measure {
  double seconds = 0;
  long loans = 0;
  double peak_mib = 0;  // of the run's process or of its largest worker
  PhaseTimes phases{};
};

// Prints "tolvs-bench: " and the message on stderr and ends this process with status 1.
[[noreturn]] void Fail(const std::string& message);

// The path of this program's executable, as /proc sees it.
std::string Self();

// Runs a program, its standard output into *out; returns its exit status (1 when it did not exit). args[0] is
// the program's path, not looked up in PATH.
int Spawn(const std::vector<std::string>& args, std::string* out);

// The run of a period, in this process: what `run-one` does. Prints seconds, loans, peak KiB of this process
// and of its largest worker, and the phases' seconds (zeros without `timers`); returns the exit status.
// `capture`, when not empty, receives every pass-through statement as its size, a newline and its text.
int RunOne(const std::string& location, const std::string& module, const std::string& capture,
           const std::string& trace_path, int workers, bool timers);

// RunOne in a fresh process of this program, on the database at `location`: the measure it printed. With
// `trace`, the module traces into `capture` + ".trace". Exits with status 1 when the run fails.
Measure RunPeriod(const std::string& location, const std::string& module, const std::string& capture,
                  bool trace, int workers, bool timers);

}  // namespace tolvs::bench

#endif  // TOLVS_BENCH_BENCH_PROCESS_H_
