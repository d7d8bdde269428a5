// Where a loan's time went in a one-worker run, from the phases its timed database counted: the table that
// follows tolvs-bench's main one.
#ifndef TOLVS_BENCH_BENCH_BREAKDOWN_H_
#define TOLVS_BENCH_BENCH_BREAKDOWN_H_

#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace tolvs::bench {

struct Breakdown {
  std::string backend;  // "sqlite" or "postgresql"
  long loans;           // the size generated
  Measure run;          // the fastest run, with its phases timed
};

// Prints a table of the rows on stdout, microseconds per loan in each phase; the engine's is what the run's
// time leaves after the SQL phases. Prints nothing for no rows.
void PrintBreakdown(const std::vector<Breakdown>& rows);

}  // namespace tolvs::bench

#endif  // TOLVS_BENCH_BENCH_BREAKDOWN_H_
