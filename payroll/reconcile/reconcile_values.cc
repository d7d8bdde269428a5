/*
 * Cuts concept codes to their posted form and reads column values as doubles. Number wraps
 * NumberValue and turns its false into an error that quotes the value, or says NULL.
 */
#include "payroll/reconcile/reconcile_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {

std::string Posted(std::string_view code) {
  const std::string_view trimmed = RTrim(code);
  // Trimmed again because the cut itself can end in spaces: "AB  X" is cut to "AB  " and gives
  // "AB".
  return std::string(RTrim(trimmed.substr(0, std::min<std::size_t>(trimmed.size(), 4))));
}

bool NumberValue(const Value& v, double* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
    return true;
  }
  if (v.kind == Value::Kind::Integer) {
    *out = static_cast<double>(v.integer);
    return true;
  }
  if (v.kind != Value::Kind::Text) return false;
  const std::string_view text = RTrim(v.text);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be used up and the number finite: "12x" fails with 12 already in *out, and
  // from_chars by itself accepts "inf".
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

Status Number(const Value& v, const std::string& what, double* out) {
  if (NumberValue(v, out)) return Status::Ok();
  return Status::Error(what + " holds " + (v.is_null() ? std::string("NULL") : ShownText(v.AsText())) +
                       ", which is not a number");
}

}  // namespace tolvs::payroll
