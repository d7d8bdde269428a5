// The run of a payroll period: one call of the module per loan, everything written in one transaction.
#ifndef TOLVS_PAYROLL_PERIOD_PERIOD_RUN_H_
#define TOLVS_PAYROLL_PERIOD_PERIOD_RUN_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct RunOptions {
  int year = 0;
  int month = 0;
  std::string type;                // empty: every payroll type
  std::vector<std::string> loans;  // empty: every loan of the type(s)
  std::string trace_path;          // empty: no trace file
  OnStop on_stop = OnStop::End;
  std::string module_path;         // empty: libtolvs.so beside the executable
  int workers = 1;                 // worker processes computing the loans; above 1 needs `location`
  std::string location;            // the database as --db names it, for the workers' own connections
  // A simulation runs in mode P on the supplied count and amount, asks for the installment to be generated,
  // and writes nothing.
  bool simulate = false;
  Long installments = 0;
  Real amount = 0;
  // Called now and then with the loans done and the loans in all.
  std::function<void(long done, long total)> progress;
  // Called with every pass-through statement the module hands over (benchmarks replay them).
  std::function<void(std::string_view statement)> observe_statement;
};

struct ConceptSummary {
  long entries = 0;
  Real total = 0;
};

struct RunResult {
  long loans = 0;
  long entries = 0;
  std::map<std::string, ConceptSummary> concepts;  // by concept code
  long entries_without_concept = 0;
  std::vector<StopRecord> stops;        // stops the run continued past
  std::optional<StopRecord> ended_at;   // the stop that ended the run
  std::vector<TabNEntry> simulated;     // the entries of a simulation
  double seconds = 0;
};

// Checks the period and its data, runs every loan, and commits; on any failure nothing is written and the
// status says what failed and for which loan.
Status RunPeriod(Database& db, const RunOptions& options, RunResult* result);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_PERIOD_RUN_H_
