// Computing the loans of a run: one interface over the call in this process and the worker processes.
#ifndef TOLVS_PAYROLL_RUN_LOAN_COMPUTER_H_
#define TOLVS_PAYROLL_RUN_LOAN_COMPUTER_H_

#include <memory>
#include <vector>

#include "payroll/adapter/loan_row.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/adapter/stop_record.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/loan_result.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

class LoanComputer {
 public:
  LoanComputer() = default;
  LoanComputer(const LoanComputer&) = delete;
  LoanComputer& operator=(const LoanComputer&) = delete;
  // Ends what is still running and closes what the computer holds open on the database.
  virtual ~LoanComputer() = default;

  // Whether Compute needs the loan's whole row, or only its key (the computer reads the rest itself).
  virtual bool NeedsRows() const = 0;
  // `page` is what Compute gets next, loan by loan (a computer may read ahead for them).
  virtual void Upcoming(const std::vector<LoanRow>& page) { (void)page; }
  // Computes `loan`, now or later; its result reaches `sink` in the order the loans were given. A failure the
  // sink returns, or of the computer itself, ends the run.
  virtual Status Compute(const LoanRow& loan, const ResultSink& sink) = 0;
  // Hands `sink` every result still owed.
  virtual Status Finish(const ResultSink& sink) = 0;
};

// How the loans of a run are computed, beyond the plan.
struct ComputerSettings {
  CallSettings call;
  OnStop on_stop = OnStop::End;
  bool tracing = false;
  std::function<void(std::string_view statement)> observe_statement;  // in this process only
};

// The module called in this process, on `db`.
std::unique_ptr<LoanComputer> InlineComputer(Database& db, ModuleEntry entry, const PeriodPlan& plan,
                                             const ComputerSettings& settings);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RUN_LOAN_COMPUTER_H_
