/*
 * Closes a period for one payroll type or for each type that has something to close, inside a
 * single write transaction. ClosePeriod calls CloseEveryType, which settles the list of types,
 * checks each for an earlier close, order and gaps, then runs ApplyClose and records the result.
 * ApplyClose applies the loans first and the period's events second, through the same TypeClose
 * and recorder. Because the types share one transaction, a refusal on the last type also drops the
 * closes worked out before it.
 */
#include "payroll/close/period_close.h"

#include <ctime>
#include <memory>
#include <optional>

#include "payroll/backend/database_files.h"
#include "payroll/close/close_guard.h"
#include "payroll/close/close_records.h"
#include "payroll/close/loan_by_loan_close.h"
#include "payroll/close/period_events.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_shortfall.h"
#include "payroll/transaction/interruption.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// UTC to the whole second, in a fixed width of 20 characters for a four-digit year, so such texts
// sort in time order; the buffer of 32 leaves room for the terminator.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace

// Types are appended to `types` without clearing it, so the caller passes an empty list. Shortfall
// rows are included because a run that deducted nothing leaves no TAB_N row, yet its period still
// has to be closed.
Status TypesWithEntries(Database& db, const PayPeriod& period, std::vector<std::string>* types) {
  bool shortfall = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &shortfall));
  std::vector<Value> params = PeriodValues(period);
  std::string sql = "SELECT TIPO_NOMINA FROM TAB_N WHERE " + PeriodCondition();
  if (shortfall) {
    sql += std::string(" UNION SELECT TIPO_NOMINA FROM ") + kShortfallTable + " WHERE " + PeriodCondition();
    // The second half of the UNION has its own placeholders, so the period's values are bound
    // twice. They are copied first because a vector must not insert a range of its own elements
    // into itself.
    const std::vector<Value> again = params;
    params.insert(params.end(), again.begin(), again.end());
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT DISTINCT TIPO_NOMINA FROM (" + sql + ") T ORDER BY TIPO_NOMINA", params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    types->push_back(rows->Get(0).AsText());
  }
}

Status ApplyClose(Database& db, const std::string& type, const PayPeriod& period, TypeClose* result,
                  CloseRecorder* record) {
  result->type = type;
  const std::string where = TypePeriod(type, period);
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT F_INI, F_FIN FROM CPR WHERE " + PeriodKeyCondition(),
                                 PeriodKey(type, period), &found, &row));
  // `found` is tested first because `row` has no columns to index when no row came back. Only
  // F_FIN is required: it becomes each moved F_ULT_INT, while F_INI is passed on as read.
  if (!found || row[1].is_null() || row[1].AsText().empty())
    return Status::Error(where + ": CPR has no last day F_FIN for the period");
  TOLVS_RETURN_IF_ERROR(CheckPeriodEnd(where, row[1]));
  const Value first_day = row[0];
  const Value last_day = row[1];

  Changer change(db, result, record, where);
  // Loans come before events, since a prepayment is taken off the balance the capital has already
  // lowered and a settlement is judged on what is left. CloseLoanByLoan flushes `change` before
  // returning, so those balances are written by then.
  TOLVS_RETURN_IF_ERROR(CloseLoanByLoan(db, type, period, first_day, last_day, change, result));
  return ApplyPeriodEvents(db, type, period, result, record);
}

namespace {

Status CloseEveryType(Database& db, const CloseRequest& request, CloseResult* result) {
  *result = CloseResult();
  // The checks that need no write run before the transaction begins, so a malformed period or
  // schema is refused without taking the write lock.
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month, request.period));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  TOLVS_RETURN_IF_ERROR(CreateCloseTables(db));
  std::vector<std::string> types;
  // An empty type means every type found in the period. Finding none is an error rather than an
  // empty success, and the calendar lookup only chooses which message to give.
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(TypesWithEntries(db, request.pay_period(), &types));
    if (types.empty()) {
      // A month no payroll type has is a mistyped month, not one waiting for its run.
      bool in_calendar = false;
      std::vector<Value> row;
      TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT 1 FROM CPR WHERE " + PeriodCondition(),
                                     PeriodValues(request.pay_period()), &in_calendar, &row));
      if (!in_calendar) {
        return Status::Error("period " + request.pay_period().Name() +
                             " is not in CPR for any payroll type; `tolvs periods` lists the periods");
      }
      return Status::Error("period " + request.pay_period().Name() +
                           " has no entries of any payroll type; run it before closing it");
    }
  } else {
    // Two separate lookups let the message tell a mistyped type from a period that a known type
    // does not have.
    bool known = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db, "SELECT 1 FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(request.type)}, &known, &row));
    if (!known) {
      return Status::Error("unknown payroll type " + QuotedForMessage(request.type) +
                           ": it has no row in TNM");
    }
    bool in_calendar = false;
    TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT 1 FROM CPR WHERE " + PeriodKeyCondition(),
                                   PeriodKey(request.type, request.pay_period()), &in_calendar, &row));
    if (!in_calendar) {
      return Status::Error("payroll type " + QuotedForMessage(request.type) + " has no period " +
                           request.pay_period().Name() + " in CPR; `tolvs periods` lists the periods");
    }
    types.push_back(request.type);
  }
  // Taken once, so all types closed by this request carry the same closing time.
  const std::string now = UtcNow();
  for (const std::string& type : types) {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, request.pay_period(), &at));
    if (at) {
      return Status::Error(TypePeriod(type, request.pay_period()) + " is already closed (at " + *at +
                           "); a period is closed once");
    }
    TOLVS_RETURN_IF_ERROR(CheckCloseOrder(db, type, request.pay_period()));
    std::vector<std::string> gap;
    // With allow_gap the lookup is skipped and `gap` stays empty, so the test below passes.
    if (!request.allow_gap) TOLVS_RETURN_IF_ERROR(NeverRunBefore(db, type, request.pay_period(), &gap));
    if (!gap.empty()) return Status::Error(GapMessage(type, request.pay_period(), gap));
    // This reference lasts only for the current turn of the loop: the next emplace_back may move
    // the vector's elements.
    TypeClose& close = result->types.emplace_back();
    close.closed_at = now;
    CloseRecorder record(db, request.pay_period(), type, request.dry_run);
    TOLVS_RETURN_IF_ERROR(ApplyClose(db, type, request.pay_period(), &close, &record));
    // The recorder may still hold changes, so it is flushed before the close itself is recorded.
    // Both steps also run for a dry run, which therefore meets the same refusals as a real close.
    TOLVS_RETURN_IF_ERROR(record.Flush());
    TOLVS_RETURN_IF_ERROR(RecordClose(db, request.pay_period(), close, true));
  }
  // The last point at which an interruption can stop the close with nothing kept. It comes before
  // the dry-run return, so an interrupted dry run does not report success.
  TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
  if (request.dry_run) return Status::Ok();  // the guard rolls back
  TOLVS_RETURN_IF_ERROR(CheckInPlace(db, "close"));
  return transaction.Commit().Context("committing the close");
}

}  // namespace

// A file moved or deleted while open is refused by SQLite at its first write, as if it were read-only: the
// failure says what happened instead.
Status ClosePeriod(Database& db, const CloseRequest& request, CloseResult* result) {
  const Status s = CloseEveryType(db, request, result);
  if (s.ok()) return s;
  // CloseEveryType has returned, so its transaction guard is already gone. The original failure is
  // reported unless the database file turns out to have moved.
  const Status moved = CheckInPlace(db, "close");
  return moved.ok() ? s : moved;
}

}  // namespace tolvs::payroll
