/*
 * Scales each run's phase times from seconds to microseconds per loan and prints one row per run.
 */
#include "bench/bench_breakdown.h"

#include <algorithm>
#include <cstdio>

namespace tolvs::bench {

void PrintBreakdown(const std::vector<Breakdown>& rows) {
  if (rows.empty()) return;
  std::printf("\nper loan, microseconds (one worker, the fastest run):\n");
  std::printf("%-10s %9s %9s %10s %9s %9s %9s %9s %9s %9s\n", "backend", "loans", "read", "statements",
              "other SQL", "engine", "entries", "rewrites", "commit", "total");
  for (const Breakdown& b : rows) {
    // A run of 2 s over 10000 loans has per = 100, so its total prints as 200.0; the floor of 1
    // avoids dividing by zero loans.
    const double per = 1e6 / static_cast<double>(std::max(1L, b.run.loans));
    double sql = 0;
    for (double t : b.run.phases) sql += t;
    const auto at = [&](Phase p) { return b.run.phases[static_cast<std::size_t>(p)] * per; };
    // The engine column is a remainder, so it takes in whatever time the phases don't cover.
    std::printf("%-10s %9ld %9.1f %10.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", b.backend.c_str(), b.loans,
                at(Phase::ReadLoans), at(Phase::Statements), at(Phase::OtherSql), (b.run.seconds - sql) * per,
                at(Phase::Entries), at(Phase::Rewrites), at(Phase::Commit), b.run.seconds * per);
  }
}

}  // namespace tolvs::bench
