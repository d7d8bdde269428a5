#include "payroll/close/close_records.h"

#include <charconv>

#include "payroll/close/period_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

constexpr Target kTargets[] = {
    {"SLD", "SALDO", "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
     "UPDATE SLD SET SALDO = ? WHERE N_PRESTAMO = ? AND CONCEPTO = ?", true},
    {"MSP", "TRANSCURRIDO", "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = ?",
     "UPDATE MSP SET TRANSCURRIDO = ? WHERE N_PRESTAMO = ?", false},
    {"MSP", "F_ULT_INT", "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = ?",
     "UPDATE MSP SET F_ULT_INT = ? WHERE N_PRESTAMO = ?", false},
    {"MAM", "GEN_CUOTA", "SELECT GEN_CUOTA FROM MAM WHERE N_PRESTAMO = ?",
     "UPDATE MAM SET GEN_CUOTA = ? WHERE N_PRESTAMO = ?", false},
};

const Target* FindTarget(std::string_view table, std::string_view column) {
  for (const Target& t : kTargets) {
    if (table == t.table && column == t.column) return &t;
  }
  return nullptr;
}

std::vector<Value> KeyOf(const Target& target, const std::string& loan, const std::string& concept_code) {
  if (target.by_concept) return {Value::Of(loan), Value::Of(concept_code)};
  return {Value::Of(loan)};
}

// A value as CIE_VAL keeps it: reals in the shortest text that reads back as the same double; NULL stays
// NULL.
Value StoredText(const Value& v) { return v.is_null() ? Value::Null() : Value::Of(v.AsText()); }

// A CIE_VAL text bound back as a value of `table`.`column`'s kind.
Status FromStoredText(const Value& text, std::string_view table, std::string_view column, Value* out) {
  if (text.is_null()) {
    *out = Value::Null();
    return Status::Ok();
  }
  const std::string s = text.AsText();
  const ColumnSpec* described = PayrollTable(table).Find(column);
  if (described->kind == ColumnKind::Real) {
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      return Status::Error(std::string(table) + "." + std::string(column) + ": " + QuotedForMessage(s) +
                           " is not a number");
    *out = Value::Of(d);
  } else if (described->kind == ColumnKind::Integer) {
    int64_t i = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), i);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      return Status::Error(std::string(table) + "." + std::string(column) + ": " + QuotedForMessage(s) +
                           " is not a whole number");
    *out = Value::Of(i);
  } else {
    *out = Value::Of(s);
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
