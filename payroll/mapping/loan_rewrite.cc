#include "payroll/mapping/loan_rewrite.h"

#include <algorithm>

#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// MSP's key columns and the columns of its indexes.
bool KeyOrIndexed(const TableSpec& table, std::string_view column) {
  const auto named = [&](const char* c) { return column == c; };
  if (std::any_of(table.key.begin(), table.key.end(), named)) return true;
  return std::any_of(table.indexes.begin(), table.indexes.end(),
                     [&](const auto& index) { return std::any_of(index.begin(), index.end(), named); });
}

// The columns a rewrite sets: every one, or those outside the key and indexes.
std::vector<ColumnSpec> SetColumns(bool all) {
  const TableSpec& msp = PayrollTable("MSP");
  std::vector<ColumnSpec> set;
  for (const ColumnSpec& c : msp.columns) {
    if (all || !KeyOrIndexed(msp, c.name)) set.push_back(c);
  }
  return set;
}

// Whether every key and index column is the loan's key, payroll type or employee, the values a run knows
// as read.
bool IndexedAreKnownAsRead() {
  const TableSpec& msp = PayrollTable("MSP");
  const auto known = [](std::string_view c) {
    return c == "N_PRESTAMO" || c == "TIPO_NOMINA" || c == "EMPLEADO";
  };
  return std::all_of(msp.columns.begin(), msp.columns.end(),
                     [&](const ColumnSpec& c) { return !KeyOrIndexed(msp, c.name) || known(c.name); });
}

// One form of the rewrite: "UPDATE MSP SET <columns> = ? ... WHERE N_PRESTAMO = ?" and the binder of its
// SET columns, in the table's order.
class RewriteForm {
 public:
  explicit RewriteForm(const std::vector<ColumnSpec>& set) : update_(UpdateOf(set)), binder_(set) {}
  const RowUpdate& update() const { return update_; }
  // The statement's values: the loan's fields, then the key the row is stored under.
  std::vector<Value> Values(const MspRecord& loan, std::string_view stored_key) const {
    std::vector<Value> values;
    binder_.Append(loan, &values);
    values.push_back(Value::Of(stored_key));
    return values;
  }

 private:
  static RowUpdate UpdateOf(const std::vector<ColumnSpec>& set) {
    RowUpdate update;
    update.table = "MSP";
    std::string sql;
    for (const ColumnSpec& c : set) {
      sql += (sql.empty() ? "" : ", ") + std::string(c.name) + " = ?";
      update.set.emplace_back(c.name);
    }
    std::string where;
    for (const char* k : PayrollTable("MSP").key) {
      where += (where.empty() ? "" : " AND ") + std::string(k) + " = ?";
      update.key.emplace_back(k);
    }
    update.sql = "UPDATE MSP SET " + sql + " WHERE " + where;
    return update;
  }

  const RowUpdate update_;
  const ColumnBinder<MspRecord> binder_;
};

const RewriteForm& Full() {
  static const RewriteForm form(SetColumns(true));
  return form;
}
const RewriteForm& WithoutKeyAndIndexes() {
  static const RewriteForm form(SetColumns(false));
  return form;
}

}  // namespace

const std::string& LoanRewriteStatement() { return Full().update().sql; }

std::vector<Value> LoanRewriteValues(const MspRecord& loan, std::string_view stored_key) {
  return Full().Values(loan, stored_key);
}

LoanRewrite RewriteOf(const MspRecord& loan, std::string_view stored_key, std::string_view stored_type,
                      std::string_view stored_employee) {
  // A blank key, type or employee may have been read from NULL or from spaces, which the full statement
  // would replace.
  static const bool reducible = IndexedAreKnownAsRead();
  const bool kept = reducible && !stored_key.empty() && !stored_type.empty() && !stored_employee.empty() &&
                    loan.N_PRESTAMO.trimmed() == stored_key && loan.TIPO_NOMINA.trimmed() == stored_type &&
                    loan.EMPLEADO.trimmed() == stored_employee;
  const RewriteForm& form = kept ? WithoutKeyAndIndexes() : Full();
  return {&form.update(), form.Values(loan, stored_key)};
}

}  // namespace tolvs::payroll
