/*
 * Records one settlement request as an EVT row, with the checks and the insert under a single
 * transaction. RecordSettlement looks up the loan's type and period, refuses a loan that a closed
 * period has settled whole, reads the balance, and lets CheckNoSettlement look for earlier
 * settlement rows before it inserts. The order matters: CheckEventPeriod fills the EventLoan that
 * the later steps read, and EVT must exist before it is queried. An early return leaves the guard
 * without a Commit.
 */
#include "payroll/close/settlement_record.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "payroll/close/close_inputs.h"
#include "payroll/close/event_record_checks.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// Refuses a settlement recorded for the loan already, unless its period is closed and left part of the
// balance (a later one may take the rest).
Status CheckNoSettlement(Database& db, const std::string& where, const std::string& loan,
                         const std::string& type, bool has_closes) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT ANO, MES FROM EVT WHERE N_PRESTAMO = ? AND CLASE_EVT = ? ORDER BY ANO, MES",
               {Value::Of(loan), Value::Of(kSettlementEvent)}, &rows));
  std::vector<PayPeriod> periods;
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    int64_t year = 0, month = 0;
    TOLVS_RETURN_IF_ERROR(WholeNumberOf(rows->Get(0), "EVT.ANO", &year));
    TOLVS_RETURN_IF_ERROR(WholeNumberOf(rows->Get(1), "EVT.MES", &month));
    periods.push_back({static_cast<int>(year), static_cast<int>(month), 1});
  }
  // The periods were copied out so that the cursor can be released before the loop below uses the
  // same database.
  rows.reset();
  for (const PayPeriod& period : periods) {
    std::optional<std::string> at;
    // Without has_closes, `at` stays empty and the first recorded settlement is refused. With it,
    // a row for a closed March passes, while a row for a May still open stops the request.
    if (has_closes) TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, period, &at));
    if (!at) {
      return Status::Error(where + ": a settlement is recorded for " + period.Name() +
                           " already, not yet closed; a loan is settled once");
    }
  }
  return Status::Ok();
}

}  // namespace

Status RecordSettlement(Database& db, const SettlementRequest& request, SettlementRecorded* recorded) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  // Begun before the checks on the loan, so that what they read and the row inserted belong to one
  // transaction.
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  EventLoan at;
  TOLVS_RETURN_IF_ERROR(CheckEventPeriod(db, request.loan, request.pay_period(), "a settlement", &at));
  recorded->type = at.type;
  std::set<std::string> settled;
  TOLVS_RETURN_IF_ERROR(SettledLoans(db, recorded->type, request.pay_period(), &settled));
  if (settled.contains(request.loan)) {
    return Status::Error("loan " + QuotedForMessage(request.loan) +
                         " is settled already: a closed period took its whole balance");
  }

  ClassCodes codes;
  TOLVS_RETURN_IF_ERROR(ReadEventBalance(db, request.loan, at, " to settle", &codes, &recorded->balance));
  // Written as a negation so that a NaN balance is refused along with zero and negative ones.
  if (!(recorded->balance > 0)) {
    return Status::Error(at.where + ": SLD.SALDO under " + QuotedForMessage(codes.capital_stored) + " is " +
                         NumberText(recorded->balance) + ": there is no balance to settle");
  }

  TOLVS_RETURN_IF_ERROR(CreateEventsTable(db));
  TOLVS_RETURN_IF_ERROR(CheckNoSettlement(db, at.where, request.loan, recorded->type, at.has_closes));
  // VALOR and MANTIENE stay null: the row names the loan and the month that settles it, not an
  // amount.
  TOLVS_RETURN_IF_ERROR(db.Execute(
      "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES (?, ?, ?, ?, ?, ?)",
      {Value::Of(request.loan), Value::Of(int64_t{request.year}), Value::Of(int64_t{request.month}),
       Value::Of(kSettlementEvent), Value::Null(), Value::Null()}));
  return transaction.Commit().Context("committing the settlement");
}

}  // namespace tolvs::payroll
