/*
 * Prepares a run's loans for a cap shared by employee, in two independent steps. WidenToEmployees
 * works on loan keys: it looks up each key's type and employee in MSP, asks ReadTypeCap about the
 * type, and appends the employee's other keys. GroupByEmployee works on loan rows and reads the
 * cap from PayTerms, changing only their order.
 */
#include "payroll/pay/capped_loans.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "host/text.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {

Status WidenToEmployees(Database& db, const PayPeriod& period, std::vector<std::string>* loans,
                        std::vector<std::string>* warnings) {
  // Holds the keys given and those added, so a loan already named is neither appended again nor
  // listed in a warning.
  std::set<std::string> named(loans->begin(), loans->end());
  std::map<std::string, bool> capped;                     // by type
  std::set<std::pair<std::string, std::string>> widened;  // type and employee
  // A copy, because the loop appends to `loans`, which can move its storage and would invalidate
  // the iteration.
  const std::vector<std::string> given = *loans;
  for (const std::string& loan : given) {
    bool found = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT TIPO_NOMINA, EMPLEADO FROM MSP WHERE N_PRESTAMO = ?",
                                   {Value::Of(loan)}, &found, &row));
    if (!found) continue;
    const std::string type(RTrim(row[0].AsText())), employee(RTrim(row[1].AsText()));
    auto cap = capped.find(type);
    if (cap == capped.end()) {
      TypeCap read;
      TOLVS_RETURN_IF_ERROR(ReadTypeCap(db, type, period, &read));
      cap = capped.emplace(type, read.capped()).first;
    }
    // If two loans of one employee are named, the first brings in all the others and the second
    // stops here, without another query or warning.
    if (!cap->second || !widened.emplace(type, employee).second) continue;
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT N_PRESTAMO FROM MSP WHERE TIPO_NOMINA = ? AND EMPLEADO = ? ORDER BY N_PRESTAMO",
                 {Value::Of(type), Value::Of(employee)}, &rows));
    std::string added;
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      const std::string other(RTrim(rows->View(0).AsText()));
      if (!named.insert(other).second) continue;
      loans->push_back(other);
      added += (added.empty() ? "" : ", ") + QuotedForMessage(other);
    }
    if (!added.empty()) {
      warnings->push_back("loan " + QuotedForMessage(loan) + ": payroll type " + QuotedForMessage(type) +
                          " is capped, and an employee's loans share the cap: the run takes employee " +
                          QuotedForMessage(employee) + "'s other loans with it: " + added);
    }
  }
  return Status::Ok();
}

void GroupByEmployee(const PayTerms& terms, std::vector<LoanRow>* loans) {
  // Uncapped loans get (false, "", "", number), so they sort first and by number alone.
  const auto order = [&](const LoanRow& loan) {
    const std::string type(loan.msp.TIPO_NOMINA.trimmed());
    const bool capped = terms.Cap(type).capped();
    return std::make_tuple(capped, capped ? type : std::string(),
                           capped ? loan.msp.EMPLEADO.str() : std::string(), loan.msp.N_PRESTAMO.str());
  };
  std::stable_sort(loans->begin(), loans->end(),
                   [&](const LoanRow& a, const LoanRow& b) { return order(a) < order(b); });
}

}  // namespace tolvs::payroll
