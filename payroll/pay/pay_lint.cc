/*
 * Checks the stored caps, net pay and deferrals of one payroll type, or of every type in TNM, and
 * gathers what is wrong as PayProblem entries. The messages come from ReadTypeCap, NetPayProblem
 * and ReadDeferrals. Bad data does not stop the check, while a failed query here returns its
 * error, with `out` perhaps partly filled.
 */
#include "payroll/pay/pay_lint.h"

#include <set>

#include "host/text.h"
#include "payroll/mapping/schema.h"
#include "payroll/pay/pay_terms.h"

namespace tolvs::payroll {
namespace {

// A type that is given is passed on without looking it up in TNM; an empty one stands for all of
// them.
Status Types(Database& db, const std::string& type, std::vector<std::string>* types) {
  if (!type.empty()) {
    types->push_back(type);
    return Status::Ok();
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT TIPO_NOMINA FROM TNM ORDER BY TIPO_NOMINA", {}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    types->emplace_back(RTrim(rows->View(0).AsText()));
  }
}

}  // namespace

Status LintPayData(Database& db, const std::string& type, const PayPeriod& period,
                   std::vector<PayProblem>* out) {
  out->clear();
  std::vector<std::string> types;
  TOLVS_RETURN_IF_ERROR(Types(db, type, &types));
  std::vector<std::string> net, deferrals;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kNetPayTable, &net));
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kDeferralTable, &deferrals));
  for (const std::string& t : types) {
    TypeCap cap;
    const Status read = ReadTypeCap(db, t, period, &cap);
    if (!read.ok()) {
      // The stored TOPE is read again only to show it beside the message; a type without a row in
      // TNM shows no value.
      bool found = false;
      std::vector<Value> row;
      TOLVS_RETURN_IF_ERROR(
          QueryRow(db, "SELECT TOPE FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(t)}, &found, &row));
      out->push_back({"", "TNM.TOPE", found ? std::optional<std::string>(row[0].AsText()) : std::nullopt,
                      read.message()});
    }
    if (!net.empty()) {
      std::vector<Value> params{Value::Of(t)};
      // NULL needs its own test: NOT (NULL >= 0) is itself NULL and would not select the row.
      std::string sql = "SELECT ANO, MES, EMPLEADO, VALOR FROM " + std::string(kNetPayTable) +
                        " WHERE TIPO_NOMINA = ? AND (VALOR IS NULL OR NOT (VALOR >= 0) OR VALOR > 1e308";
      // Infinity (and PostgreSQL's NaN) is above every number; a value SQLite keeps as text too.
      sql += db.Backend() == "sqlite" ? " OR typeof(VALOR) NOT IN ('real', 'integer'))" : ")";
      // Year 0 means no period was chosen, so the rows of all periods are checked.
      if (period.year != 0) {
        sql += " AND ANO = ? AND MES = ? AND PERIODO = ?";
        params.push_back(Value::Of(int64_t{period.year}));
        params.push_back(Value::Of(int64_t{period.month}));
        params.push_back(Value::Of(int64_t{period.number}));
      }
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY ANO, MES, EMPLEADO", params, &rows));
      bool has_row = false;
      while (true) {
        TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
        if (!has_row) break;
        Real pay = 0;
        const ValueView v = rows->View(3);
        const std::string problem =
            NetPayProblem(t, rows->View(0).integer, rows->View(1).integer, rows->View(2).AsText(), v, &pay);
        // The query only preselects; NetPayProblem decides, and an empty text means the row is
        // accepted.
        if (problem.empty()) continue;
        out->push_back({"", "NETO.VALOR",
                        v.is_null() ? std::nullopt : std::optional<std::string>(rows->Get(3).AsText()),
                        problem});
      }
    }
    if (!deferrals.empty()) {
      std::vector<std::string> problems;
      TOLVS_RETURN_IF_ERROR(ReadDeferrals(db, t, period, nullptr, &problems));
      // With a period chosen, deferrals are also read with a default PayPeriod; the set below
      // keeps a message found by both reads from being reported twice.
      if (period.year != 0) TOLVS_RETURN_IF_ERROR(ReadDeferrals(db, t, PayPeriod{}, nullptr, &problems));
      std::set<std::string> seen;
      for (const std::string& p : problems) {
        if (!seen.insert(p).second) continue;
        // The column is told from the message's ending, so this text must change together with the
        // wording it matches.
        const bool of_period = p.ends_with("has no such period in CPR");
        out->push_back({"", of_period ? "APLZ.MES" : "APLZ.N_PRESTAMO", std::nullopt, p});
      }
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
