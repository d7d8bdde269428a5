#include "payroll/mapping/loan_rewrite.h"

#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

const std::string& LoanRewriteStatement() {
  static const std::string sql = [] {
    const TableSpec& msp = PayrollTable("MSP");
    std::string set;
    for (const ColumnSpec& c : msp.columns) set += (set.empty() ? "" : ", ") + std::string(c.name) + " = ?";
    std::string where;
    for (const char* k : msp.key) where += (where.empty() ? "" : " AND ") + std::string(k) + " = ?";
    return "UPDATE MSP SET " + set + " WHERE " + where;
  }();
  return sql;
}

std::vector<Value> LoanRewriteValues(const MspRecord& loan, std::string_view stored_key) {
  static const ColumnBinder<MspRecord> binder(PayrollTable("MSP").columns);
  std::vector<Value> values;
  binder.Append(loan, &values);
  values.push_back(Value::Of(stored_key));
  return values;
}

}  // namespace tolvs::payroll
