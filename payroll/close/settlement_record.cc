#include "payroll/close/settlement_record.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/text.h"
#include "payroll/close/close_inputs.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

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
  rows.reset();
  for (const PayPeriod& period : periods) {
    std::optional<std::string> at;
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
  const std::string loan_name = "loan " + QuotedForMessage(request.loan);
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT TIPO_NOMINA, CLASE_PRE FROM MSP WHERE N_PRESTAMO = ?",
                                 {Value::Of(request.loan)}, &found, &row));
  if (!found) return Status::Error("unknown " + loan_name + ": it has no row in MSP");
  recorded->type = std::string(RTrim(row[0].AsText()));
  const std::string class_code(RTrim(row[1].AsText()));
  const std::string where = loan_name + ", " + TypePeriod(recorded->type, request.pay_period());

  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
               PeriodKey(recorded->type, request.pay_period()), &found, &row));
  if (!found) return Status::Error(where + ": the period is not in CPR");
  Status s;
  const bool has_closes = HasCloseTables(db, &s);
  TOLVS_RETURN_IF_ERROR(s);
  if (has_closes) {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, recorded->type, request.pay_period(), &at));
    if (at) {
      return Status::Error(where + " was closed at " + *at +
                           "; a settlement is recorded for a period not yet closed");
    }
  }
  std::set<std::string> settled;
  TOLVS_RETURN_IF_ERROR(SettledLoans(db, recorded->type, request.pay_period(), &settled));
  if (settled.contains(request.loan))
    return Status::Error(loan_name + " is settled already: a closed period took its whole balance");

  ClassCodes codes;
  TOLVS_RETURN_IF_ERROR(ReadClassCodes(db, class_code, &codes));
  if (!codes.found)
    return Status::Error(where + ": its class " + QuotedForMessage(class_code) + " has no row in CMP");
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                                 {Value::Of(request.loan), Value::Of(codes.capital_stored)}, &found, &row));
  if (!found) {
    return Status::Error(where + ": SLD has no balance under the class's capital concept " +
                         QuotedForMessage(codes.capital_stored) + " to settle");
  }
  TOLVS_RETURN_IF_ERROR(NumberOf(row[0], where + ": SLD.SALDO", &recorded->balance));
  if (!(recorded->balance > 0)) {
    return Status::Error(where + ": SLD.SALDO under " + QuotedForMessage(codes.capital_stored) + " is " +
                         NumberText(recorded->balance) + ": there is no balance to settle");
  }

  TOLVS_RETURN_IF_ERROR(CreateEventsTable(db));
  TOLVS_RETURN_IF_ERROR(CheckNoSettlement(db, where, request.loan, recorded->type, has_closes));
  TOLVS_RETURN_IF_ERROR(db.Execute(
      "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES (?, ?, ?, ?, ?, ?)",
      {Value::Of(request.loan), Value::Of(int64_t{request.year}), Value::Of(int64_t{request.month}),
       Value::Of(kSettlementEvent), Value::Null(), Value::Null()}));
  return transaction.Commit().Context("committing the settlement");
}

}  // namespace tolvs::payroll
