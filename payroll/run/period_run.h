// The run of a payroll period: one call of the module per loan, everything written in one transaction.
//
// A run reads its plan (the types, their periods, the loans), pages the loans from a loan source, computes
// each on a loan computer (in this process or on worker processes), tallies the results and hands them to the
// period writer, all inside one transaction that commits only when every loan went through.
#ifndef TOLVS_PAYROLL_RUN_PERIOD_RUN_H_
#define TOLVS_PAYROLL_RUN_PERIOD_RUN_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/adapter/stop_record.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/run_tally.h"

namespace tolvs::payroll {

struct RunOptions {
  int year = 0;
  int month = 0;
  int period = 1;                  // CPR.PERIODO: the period of the month
  std::string type;                // empty: every payroll type
  std::vector<std::string> loans;  // empty: every loan of the type(s)
  bool allow_gap = false;          // no warning of periods never run since the type's last closed one
  std::string trace_path;          // empty: no trace file
  OnStop on_stop = OnStop::End;
  std::string module_path;             // empty: libtolvs.so beside the executable
  int workers = 1;                     // worker processes computing the loans; above 1 needs `location`
  std::string location;                // the database as --db names it, for the workers' own connections
  bool list_all_not_deducted = false;  // every loan of each reason, not the first few
  bool dry_run = false;                // compute everything, write nothing: the transaction is rolled back
  // Called now and then with the loans done and the loans in all.
  std::function<void(long done, long total)> progress;
  // Called with every pass-through statement the module hands over (benchmarks replay them).
  std::function<void(std::string_view statement)> observe_statement;
};

// Checks the period and its data, runs every loan, and commits; on any failure nothing is written and the
// status says what failed and for which loan.
Status RunPeriod(Database& db, const RunOptions& options, RunResult* result);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RUN_PERIOD_RUN_H_
