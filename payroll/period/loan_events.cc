#include "payroll/period/loan_events.h"

#include <cmath>
#include <memory>

#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

Status ReadPrepayments(Database& db, const std::string& type, int year, int month,
                       std::vector<Prepayment>* out) {
  out->clear();
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  if (columns.empty()) return Status::Ok();
  std::vector<Value> params = {Value::Of(kPrepaymentEvent), Value::Of(int64_t{year}),
                               Value::Of(int64_t{month})};
  std::string sql =
      "SELECT MSP.TIPO_NOMINA, MSP.EMPLEADO, EVT.N_PRESTAMO, EVT.VALOR, EVT.MANTIENE FROM EVT JOIN MSP ON "
      "MSP.N_PRESTAMO = EVT.N_PRESTAMO WHERE EVT.CLASE_EVT = ? AND EVT.ANO = ? AND EVT.MES = ?";
  if (!type.empty()) {
    sql += " AND MSP.TIPO_NOMINA = ?";
    params.push_back(Value::Of(type));
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY EVT.N_PRESTAMO", params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    Prepayment p;
    p.type = std::string(RTrim(rows->Get(0).AsText()));
    p.employee = rows->Get(1).AsText();
    p.loan = rows->Get(2).AsText();
    const std::string what =
        "the prepayment of loan " + QuotedForMessage(p.loan) + " in " + PeriodName(year, month) + " (EVT.";
    const Value amount = rows->Get(3);
    if (amount.kind == Value::Kind::Real) {
      p.amount = amount.real;
    } else if (amount.kind == Value::Kind::Integer) {
      p.amount = static_cast<double>(amount.integer);
    }
    if ((amount.kind != Value::Kind::Real && amount.kind != Value::Kind::Integer) ||
        !std::isfinite(p.amount) || !(p.amount > 0)) {
      return Status::Error(what + "VALOR) holds " +
                           (amount.is_null() ? "NULL" : QuotedForMessage(amount.AsText())) +
                           ", which is not an amount above 0");
    }
    const std::string keep(RTrim(rows->Get(4).AsText()));
    if (keep != kKeepInstallment && keep != kKeepTerm) {
      return Status::Error(what + "MANTIENE) holds " + QuotedForMessage(keep) + ", which is neither " +
                           kKeepInstallment + " nor " + kKeepTerm);
    }
    p.keep_term = keep == kKeepTerm;
    out->push_back(std::move(p));
  }
}

}  // namespace tolvs::payroll
