// Worker processes computing the loans of a run: each has its own connection to the database, host, globals
// and entries queue, computes the chunks of loans it is sent and sends back their results; the run receives
// them in the order the loans were given.
#ifndef TOLVS_PAYROLL_RUN_WORKER_POOL_H_
#define TOLVS_PAYROLL_RUN_WORKER_POOL_H_

#include <memory>
#include <string>

#include "payroll/run/loan_computer.h"

namespace tolvs::payroll {

// Starts `count` workers on the database at `location` (as --db names it). Refuses when a process or a pipe
// cannot be made; what was started is ended again.
Status StartWorkers(int count, const std::string& location, ModuleEntry entry, const PeriodPlan& plan,
                    const ComputerSettings& settings, std::unique_ptr<LoanComputer>* computer);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RUN_WORKER_POOL_H_
