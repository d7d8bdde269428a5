/*
 * Computes one loan on supplied values and hands back the entries the module posted, with their
 * tally. The period, the schema and the module are checked before the read transaction opens; the
 * plan then yields the loan's row, and the module is called on it with the supplied installments
 * and amount. Nothing here asks for a commit.
 */
#include "payroll/period/simulation.h"

#include <chrono>

#include "payroll/adapter/module_loader.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {

Status SimulateLoan(Database& db, const SimulationOptions& options, SimulationResult* result) {
  *result = SimulationResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(options.year, options.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(options.module_path.empty() ? DefaultModulePath() : options.module_path, "TOLVS@F"));
  const auto started = std::chrono::steady_clock::now();
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  PeriodPlan plan;
  TOLVS_RETURN_IF_ERROR(MakePlan(db, {options.year, options.month, "", {options.loan}}, &plan));

  CallSettings settings;
  settings.year = options.year;
  settings.month = options.month;
  settings.supplied_values = true;
  settings.installments = options.installments;
  settings.amount = options.amount;
  // Declared after the transaction, so on every return the host is destroyed before the guard ends
  // the transaction.
  PayrollHost host(db, OnStop::End);
  RunTally tally(&result->summary);
  for (const LoanRow& loan : *plan.named) {
    LoanResult r = CallModule(host, module.entry(), loan, plan, settings);
    if (!r.status.ok()) return tally.Failed(r);
    // Checked before the entries are copied, so a refused amount doesn't reach the result.
    TOLVS_RETURN_IF_ERROR(CheckPostedAmounts(r));
    result->entries.insert(result->entries.end(), r.output.entries.begin(), r.output.entries.end());
    tally.Add(r);
  }
  host.CloseStatements();
  result->summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return Status::Ok();
}

}  // namespace tolvs::payroll
