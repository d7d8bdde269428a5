#include "payroll/mapping/stored_value_text.h"

#include <charconv>
#include <cmath>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

Value StoredText(const Value& v) { return v.is_null() ? Value::Null() : Value::Of(v.AsText()); }

Value KeptText(const Value& v) {
  if (v.kind != Value::Kind::Real || !std::isfinite(v.real)) return StoredText(v);
  const std::string text = v.AsText();
  return Value::Of(text.find_first_of(".e") == std::string::npos ? text + ".0" : text);
}

Status FromStoredText(const Value& text, std::string_view table, std::string_view column, Value* out) {
  if (text.is_null()) {
    *out = Value::Null();
    return Status::Ok();
  }
  const std::string s = text.AsText();
  const ColumnSpec* described = PayrollTable(table).Find(column);
  if (described->kind == ColumnKind::Real || described->kind == ColumnKind::Integer) {
    // Digits were an integer, a point or an exponent a real (KeptText), so that a column without a type,
    // which keeps the kind it is given, gets back the kind it held; a typed column converts either alike.
    // A text written before whole reals got their ".0" reads as the integer its digits are.
    int64_t whole = 0;
    const auto w = std::from_chars(s.data(), s.data() + s.size(), whole);
    if (w.ec == std::errc() && w.ptr == s.data() + s.size()) {
      *out = Value::Of(whole);
      return Status::Ok();
    }
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    const bool real = r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(d);
    if (described->kind == ColumnKind::Integer && !(real && d == std::trunc(d)))
      return Status::Error(std::string(table) + "." + std::string(column) + ": " + QuotedForMessage(s) +
                           " is not a whole number");
    if (!real)
      return Status::Error(std::string(table) + "." + std::string(column) + ": " + QuotedForMessage(s) +
                           " is not a number");
    *out = Value::Of(d);
  } else {
    *out = Value::Of(s);
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
