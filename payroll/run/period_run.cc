#include "payroll/run/period_run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "payroll/adapter/module_loader.h"
#include "payroll/backend/database_files.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/schema.h"
#include "payroll/pay/capped_loans.h"
#include "payroll/pay/pay_stage.h"
#include "payroll/pay/pay_terms.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_writer.h"
#include "payroll/run/loan_computer.h"
#include "payroll/run/trace_file.h"
#include "payroll/run/worker_pool.h"
#include "payroll/run/writer_thread.h"
#include "payroll/transaction/interruption.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

Status CheckOptions(const RunOptions& options) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(options.year, options.month, options.period));
  if (options.workers < 1) return Status::Error("the number of workers must be 1 or more");
  if (options.workers > 1 && options.location.empty()) {
    return Status::Error("workers need the database's location and a period run");
  }
  return Status::Ok();
}

Status MakeComputer(Database& db, const RunOptions& options, const PeriodPlan& plan, ModuleEntry entry,
                    bool tracing, std::unique_ptr<LoanComputer>* computer) {
  ComputerSettings settings;
  settings.call.year = options.year;
  settings.call.month = options.month;
  settings.on_stop = options.on_stop;
  settings.tracing = tracing;
  settings.observe_statement = options.observe_statement;
  if (options.workers > 1)
    return StartWorkers(options.workers, options.location, entry, plan, settings, computer);
  *computer = InlineComputer(db, entry, plan, settings);
  return Status::Ok();
}

// The loans of the plan's types: in key order as always, but a capped type's by employee, type after type,
// so that the cap sees each employee's loans together.
std::unique_ptr<LoanSource> RunLoans(Database& db, const PeriodPlan& plan, const PayTerms& pay,
                                     bool keys_only) {
  // Pages in key order are read on what is committed (see PagedLoans): the loans' rows do not wait for the
  // writes the run queued.
  if (!pay.AnyCapped()) return PagedLoans(db, plan.only_type, keys_only, true);
  std::vector<std::unique_ptr<LoanSource>> sources;
  for (const auto& [type, rows] : plan.types) {
    sources.push_back(pay.Cap(type).capped() ? EmployeeOrderedLoans(db, type, keys_only)
                                             : PagedLoans(db, type, keys_only, true));
  }
  return ChainedLoans(std::move(sources));
}

// Hands every loan of `loans` to `computer` and every result to `sink`, but for the loans settled before the
// period, which are counted in *left_out.
Status ComputeAll(LoanSource& loans, const std::set<std::string>& settled, LoanComputer& computer,
                  const ResultSink& sink, long* left_out) {
  std::vector<LoanRow> page;
  while (true) {
    TOLVS_RETURN_IF_ERROR(loans.Next(&page));
    if (page.empty()) break;
    computer.Upcoming(page);
    for (const LoanRow& loan : page) {
      if (!settled.empty() && settled.contains(std::string(loan.msp.N_PRESTAMO.trimmed()))) {
        ++*left_out;
        continue;
      }
      TOLVS_RETURN_IF_ERROR(computer.Compute(loan, sink));
    }
  }
  return computer.Finish(sink);
}

// Everything of the run that happens inside its transaction.
Status RunInTransaction(Database& db, const RunOptions& options, ModuleEntry entry, TraceFile& trace,
                        RunResult* result) {
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWrite());
  // Loans named of a capped type take their employee's other loans with them: they share the capacity.
  std::vector<std::string> named = options.loans;
  std::vector<std::string> widened;
  if (!named.empty())
    TOLVS_RETURN_IF_ERROR(
        WidenToEmployees(db, {options.year, options.month, options.period}, &named, &widened));
  PeriodPlan plan;
  TOLVS_RETURN_IF_ERROR(MakePlan(
      db, {options.year, options.month, options.type, named, options.allow_gap, options.period}, &plan));
  result->warnings = plan.warnings;
  PayTerms pay;
  TOLVS_RETURN_IF_ERROR(pay.Read(db, plan));
  for (const std::string& w : pay.warnings()) result->warnings.push_back(w);
  for (const std::string& w : widened) result->warnings.push_back(w);
  if (plan.named && pay.AnyCapped()) GroupByEmployee(pay, &*plan.named);
  PeriodWriter writer(db, plan);
  TOLVS_RETURN_IF_ERROR(writer.ClearPeriod(&result->replaced_entries));
  plan.restored = writer.restored();
  for (const std::string& kept : writer.kept()) result->warnings.push_back(kept);
  std::unique_ptr<LoanComputer> computer;
  TOLVS_RETURN_IF_ERROR(MakeComputer(db, options, plan, entry, trace.is_open(), &computer));
  std::unique_ptr<LoanSource> database_loans =
      plan.named ? GivenLoans(*plan.named) : RunLoans(db, plan, pay, !computer->NeedsRows());

  RunTally tally(result, options.list_all_not_deducted ? 0 : 5);
  // What the cap decided of each loan, in the order the loans came.
  PayStage capping(
      db, plan, pay, &result->pay,
      [&](LoanResult& r) {
        TOLVS_RETURN_IF_ERROR(writer.Write(r));
        trace.Write(r.output.trace);
        tally.Add(r);
        if (plan.events.settlements.contains(r.loan)) ++result->settlements;
        if (plan.events.rate_changes.contains(r.loan)) ++result->rate_changes;
        if (options.progress && tally.loans() % 1000 == 0) options.progress(tally.loans(), plan.total);
        return Status::Ok();
      },
      options.list_all_not_deducted ? 0 : 5);
  const ResultSink sink = [&](LoanResult& r) {
    TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
    if (!r.status.ok()) return tally.Failed(r);
    TOLVS_RETURN_IF_ERROR(CheckPostedAmounts(r));
    return capping.Take(r);
  };
  // With workers computing, this thread receives their results while another writes them: the database is
  // used by that thread alone, the loan pages included, in the order of a run without it.
  std::optional<WriterThread> writing;
  if (options.workers > 1) writing.emplace(sink);
  std::unique_ptr<LoanSource> loans =
      writing ? SourceOnThread(*database_loans, *writing) : std::move(database_loans);
  // What storing a rewritten loan takes is made on this thread before the result is handed over, so that
  // the writing thread, which bounds a run of many workers, does only the database's part of it.
  const ResultSink prepared = [&](LoanResult& r) {
    writer.Prepare(&r);
    return writing->Sink()(r);
  };
  const ResultSink& into = writing ? prepared : sink;
  Status computed = ComputeAll(*loans, plan.events.settled, *computer, into, &result->settled_left_out);
  // A failure in writing comes from a loan handed over before this thread's own failure, so it is the one
  // the run ends with.
  if (writing) {
    const Status written = writing->Finish();
    if (!written.ok()) computed = written;
  }
  TOLVS_RETURN_IF_ERROR(computed);
  TOLVS_RETURN_IF_ERROR(capping.Finish());
  if (options.progress && tally.loans() >= 1000) options.progress(tally.loans(), plan.total);
  TOLVS_RETURN_IF_ERROR(writer.Flush());
  computer.reset();
  TOLVS_RETURN_IF_ERROR(trace.Finish());
  TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
  TOLVS_RETURN_IF_ERROR(CheckInPlace(db, "run"));
  if (options.dry_run) return Status::Ok();  // the guard rolls back
  return transaction.Commit().Context("committing the period");
}

}  // namespace

Status RunPeriod(Database& db, const RunOptions& options, RunResult* result) {
  *result = RunResult();
  TOLVS_RETURN_IF_ERROR(CheckOptions(options));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TraceFile trace;
  if (!options.trace_path.empty()) TOLVS_RETURN_IF_ERROR(trace.Open(options.trace_path, FilesOf(db)));
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(options.module_path.empty() ? DefaultModulePath() : options.module_path, "TOLVS@F"));
  const auto started = std::chrono::steady_clock::now();
  const Status status = RunInTransaction(db, options, module.entry(), trace, result);
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The trace takes its place once the period has committed and the database's files are as they stay.
  return status.ok() ? trace.Commit() : status;
}

}  // namespace tolvs::payroll
