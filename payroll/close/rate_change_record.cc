/*
 * Stores a new rate for one loan or for a whole class as EVT rows, leaving MSP.I as it is.
 * LoansAsked first turns the request into a list of loans with their types and present rates;
 * RecordRateChange then checks and inserts loan by loan under one transaction. A refusal for any
 * loan returns before the commit, so a class is recorded whole or not at all.
 */
#include "payroll/close/rate_change_record.h"

#include <cmath>
#include <memory>
#include <optional>

#include "host/text.h"
#include "payroll/close/close_inputs.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The loans asked for, each with its payroll type and rate now, in key order.
Status LoansAsked(Database& db, const RateChangeRequest& request, std::vector<RateChangeRecorded>* out) {
  // When the request names both a loan and a class, the loan decides and the class is not looked
  // at.
  bool found = false;
  std::vector<Value> row;
  std::string sql = "SELECT N_PRESTAMO, TIPO_NOMINA, I FROM MSP WHERE ";
  Value key;
  if (!request.loan.empty()) {
    sql += "N_PRESTAMO = ?";
    key = Value::Of(request.loan);
  } else {
    // Looking the class up in CMP first lets an unknown class be told from a known one without
    // loans, which is refused at the end.
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db, "SELECT 1 FROM CMP WHERE CLASE_PRE = ?", {Value::Of(request.loan_class)}, &found, &row));
    if (!found) {
      return Status::Error("unknown loan class " + QuotedForMessage(request.loan_class) +
                           ": it has no row in CMP");
    }
    sql += "CLASE_PRE = ?";
    key = Value::Of(request.loan_class);
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY N_PRESTAMO", {key}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    RateChangeRecorded r;
    r.loan = rows->Get(0).AsText();
    r.type = std::string(RTrim(rows->Get(1).AsText()));
    // A rate that cannot be read as a number refuses the whole request, even when it belongs to
    // just one loan of the class.
    TOLVS_RETURN_IF_ERROR(
        NumberOf(rows->Get(2), "loan " + QuotedForMessage(r.loan) + ": MSP.I", &r.rate_now));
    out->push_back(std::move(r));
  }
  if (!out->empty()) return Status::Ok();
  if (!request.loan.empty())
    return Status::Error("unknown loan " + QuotedForMessage(request.loan) + ": it has no row in MSP");
  return Status::Error("loan class " + QuotedForMessage(request.loan_class) +
                       " has no loans in MSP: there is no rate to change");
}

}  // namespace

Status RecordRateChange(Database& db, const RateChangeRequest& request,
                        std::vector<RateChangeRecorded>* out) {
  // The list is filled before the per-loan checks, so it says what was recorded only when the
  // status is ok.
  out->clear();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  const std::string from = request.pay_period().Name();
  // Zero is accepted, for a loan that is to bear no interest; NaN and infinity are refused by
  // isfinite.
  if (!std::isfinite(request.rate) || request.rate < 0) {
    return Status::Error("--rate " + NumberText(request.rate) + " from " + from +
                         " is not a rate: it takes a percent a year of 0 or above");
  }
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  // The list is complete before the first insert, so no cursor over MSP is open while EVT is
  // written.
  TOLVS_RETURN_IF_ERROR(LoansAsked(db, request, out));
  Status s;
  // False can mean missing tables or a failed check, and only the status tells which. Without the
  // tables no period is closed, and the loop leaves out ClosedAt.
  const bool has_closes = HasCloseTables(db, &s);
  TOLVS_RETURN_IF_ERROR(s);
  TOLVS_RETURN_IF_ERROR(CreateEventsTable(db));
  // Loans of one class can have different payroll types, so the closed period is looked up for
  // each loan. If the second of three loans is refused, the row already inserted for the first is
  // not committed.
  for (const RateChangeRecorded& r : *out) {
    const std::string where =
        "loan " + QuotedForMessage(r.loan) + ", " + TypePeriod(r.type, request.pay_period());
    if (has_closes) {
      std::optional<std::string> at;
      TOLVS_RETURN_IF_ERROR(ClosedAt(db, r.type, request.pay_period(), &at));
      if (at) {
        return Status::Error(where + " was closed at " + *at +
                             "; a rate change is recorded from a period not yet closed");
      }
    }
    // The event kind is part of the key, so a prepayment of the same loan in the same month does
    // not count as a duplicate.
    const std::vector<Value> key = {Value::Of(r.loan), Value::Of(int64_t{request.year}),
                                    Value::Of(int64_t{request.month}), Value::Of(kRateEvent)};
    bool found = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                   "SELECT VALOR FROM EVT WHERE N_PRESTAMO = ? AND ANO = ? AND MES = ? AND "
                                   "CLASE_EVT = ?",
                                   key, &found, &row));
    if (found) {
      return Status::Error(where + ": a rate change to " + row[0].AsText() +
                           " is recorded from the period already; one a period is applied");
    }
    std::vector<Value> values = key;
    values.push_back(Value::Of(request.rate));
    values.push_back(Value::Of(request.keep_term ? kKeepTerm : kKeepInstallment));
    TOLVS_RETURN_IF_ERROR(db.Execute(
        "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES (?, ?, ?, ?, ?, ?)",
        values));
  }
  return transaction.Commit().Context("committing the rate change");
}

}  // namespace tolvs::payroll
