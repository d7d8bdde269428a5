/*
 * Computes each loan at once, on the calling thread, by calling the module through a PayrollHost
 * bound to the given database. Compute passes the result to the sink before it returns, so Finish
 * has no results to hand over and just closes the host's statements.
 */
#include "payroll/adapter/loans_ahead.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/run/loan_computer.h"

namespace tolvs::payroll {
namespace {

class Inline final : public LoanComputer {
 public:
  Inline(Database& db, ModuleEntry entry, const PeriodPlan& plan, const ComputerSettings& settings)
      : db_(db), host_(db, settings.on_stop), entry_(entry), plan_(plan), settings_(settings.call) {
    host_.set_tracing(settings.tracing);
    host_.set_statement_observer(settings.observe_statement);
  }
  // Covers a run that ends before Finish; after a finished one this is a second close.
  ~Inline() override { host_.CloseStatements(); }

  bool NeedsRows() const override { return true; }
  void Upcoming(const std::vector<LoanRow>& page) override { ExpectLoans(db_, page); }
  Status Compute(const LoanRow& loan, const ResultSink& sink) override {
    LoanResult r = CallModule(host_, entry_, loan, plan_, settings_);
    return sink(r);
  }
  Status Finish(const ResultSink&) override {
    host_.CloseStatements();
    return Status::Ok();
  }

 private:
  Database& db_;
  PayrollHost host_;
  const ModuleEntry entry_;
  // Held by reference, so the plan must outlive the computer, while the call settings are copied.
  const PeriodPlan& plan_;
  const CallSettings settings_;
};

}  // namespace

std::unique_ptr<LoanComputer> InlineComputer(Database& db, ModuleEntry entry, const PeriodPlan& plan,
                                             const ComputerSettings& settings) {
  return std::make_unique<Inline>(db, entry, plan, settings);
}

}  // namespace tolvs::payroll
