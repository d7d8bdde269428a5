#include "payroll/schedule/closed_explanation.h"

#include <memory>
#include <optional>
#include <utility>

#include "payroll/close/period_reopen.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/schedule_scratch.h"

namespace tolvs::payroll {
namespace {

// When the period of `loan`'s payroll type was closed; nothing for an open or run period, a loan MSP does
// not hold or one of another type than `only_type` (which ExplainLoans then refuses with its own message).
Status LoanPeriodClosedAt(Database& db, const std::string& loan, const std::string& only_type,
                          const PayPeriod& period, std::optional<std::string>* at) {
  at->reset();
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT TIPO_NOMINA FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &found, &row));
  if (!found || row[0].is_null() || (!only_type.empty() && row[0].AsText() != only_type)) return Status::Ok();
  return ClosedAt(db, row[0].AsText(), period, at);
}

// Reopens on `scratch` every closed period of `type` from the latest down to `period`.
Status ReopenThrough(Database& scratch, const std::string& type, const PayPeriod& period) {
  std::vector<PayPeriod> closed;
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(scratch.Query("SELECT ANO, MES, PERIODO FROM CIE WHERE TIPO_NOMINA = ? AND " +
                                          PeriodOrdinal() + " >= ? ORDER BY ANO DESC, MES DESC, PERIODO DESC",
                                      {Value::Of(type), Value::Of(PeriodOrdinalOf(period))}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    closed.push_back(PeriodAt(*rows, 0));
  }
  rows.reset();
  // One transaction on the copy, as the schedule closes its periods there: the copy is this command's alone.
  TOLVS_RETURN_IF_ERROR(scratch.Begin(true));
  for (const PayPeriod& p : closed) {
    TypeClose reopened;
    const Status s = PutBackClose(scratch, type, p, &reopened);
    if (!s.ok()) {
      scratch.Rollback();
      return s.Context("putting back the close of " + TypePeriod(type, p));
    }
  }
  return scratch.Commit();
}

Status ExplainBeforeClose(Database& db, const ExplainRequest& request, const std::string& loan,
                          const ExplanationSink& sink) {
  std::unique_ptr<Database> scratch;
  std::string type;
  TOLVS_RETURN_IF_ERROR(MakeScratchWithCloses(db, loan, &scratch, &type));
  TOLVS_RETURN_IF_ERROR(ReopenThrough(*scratch, type, {request.year, request.month, request.period})
                            .Context("loan " + QuotedForMessage(loan)));
  ExplainRequest one = request;
  one.loans = {loan};
  // What the run did not deduct stays with the period's rows in the payroll database, not in the copy.
  return ExplainLoans(*scratch, one, [&](const LoanExplanation& e) {
    LoanExplanation with_pay = e;
    TOLVS_RETURN_IF_ERROR(ReadPayFacts(db, &with_pay));
    return sink(with_pay);
  });
}

}  // namespace

Status ExplainAnyPeriod(Database& db, const ExplainRequest& request, const ExplanationSink& sink,
                        std::vector<std::string>* notes) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month, request.period));
  if (request.loans.empty()) return ExplainLoans(db, request, sink);
  for (const std::string& loan : request.loans) {
    std::optional<std::string> closed_at;
    TOLVS_RETURN_IF_ERROR(LoanPeriodClosedAt(db, loan, request.type,
                                             {request.year, request.month, request.period}, &closed_at));
    ExplainRequest one = request;
    one.loans = {loan};
    if (!closed_at) {
      TOLVS_RETURN_IF_ERROR(ExplainLoans(db, one, sink));
      continue;
    }
    TOLVS_RETURN_IF_ERROR(ExplainBeforeClose(db, one, loan, sink));
    notes->push_back("loan " + QuotedForMessage(loan) + ": period " +
                     PayPeriod{request.year, request.month, request.period}.Name() + " was closed at " +
                     *closed_at + "; explained as it was before the close");
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
