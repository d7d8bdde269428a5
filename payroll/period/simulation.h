// A simulation: one loan computed on supplied values (run mode P, installment generated), in a transaction
// that is rolled back, so nothing is written.
#ifndef TOLVS_PAYROLL_PERIOD_SIMULATION_H_
#define TOLVS_PAYROLL_PERIOD_SIMULATION_H_

#include <string>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/run_tally.h"

namespace tolvs::payroll {

struct SimulationOptions {
  int year = 0;
  int month = 0;
  std::string loan;
  Long installments = 0;    // the installments to use
  Real amount = 0;          // the principal or balance to use
  std::string module_path;  // empty: libtolvs.so beside the executable
};

struct SimulationResult {
  std::vector<TabNEntry> entries;  // as the module posted them
  RunResult summary;
};

Status SimulateLoan(Database& db, const SimulationOptions& options, SimulationResult* result);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_SIMULATION_H_
