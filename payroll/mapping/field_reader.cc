/*
 * Converts stored values of any kind into the typed fields of a record, and records a refusal
 * where a value does not fit. The Read overloads, ReadDate and the two private checks each branch
 * on the value's kind, and all report through Refuse. A refusal does not stop the reader: the
 * caller can go on to the next field and look at status() or refusals() at the end. A refused
 * field keeps what it held before, so a record is fit for use only when status() is ok.
 */
#include "payroll/mapping/field_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/day_serial.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {
namespace {

// Takes the text only when the number fills it: "12x" stops at the x and fails. from_chars also
// accepts "inf" and "nan", which the search for their letters turns down. *out may be written even
// on failure (12 for "12x"), so callers pass a local.
bool ParseReal(std::string_view text, double* out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty() &&
         text.find_first_of("iInN") == std::string_view::npos;
}

}  // namespace

void FieldReader::Refuse(std::string_view field, const ValueView& v, std::string_view why) {
  std::string value = v.AsText();
  std::string message = std::string(field) + " holds " + QuotedForMessage(value) + ", " + std::string(why);
  // Only the first refusal sets the status, with the record's name in front; the list below gets
  // every message without that name.
  if (status_.ok()) {
    status_ = Status::Error(std::string(context_) + EscapedForMessage(subject_) + std::string(suffix_) +
                            ": " + message);
  }
  refusals_.push_back({std::string(field), std::move(value), std::move(message)});
}

// Text of spaces alone passes, as it reads as blank. 'P-0001 ' is refused with "ends in 1 space".
void FieldReader::RefuseTrailingSpaces(const ValueView& v, std::string_view field) {
  if (v.kind != Value::Kind::Text) return;
  const std::string_view kept = RTrim(v.text);
  if (kept.size() == v.text.size() || kept.empty()) return;
  const std::size_t spaces = v.text.size() - kept.size();
  Refuse(field, v,
         "which ends in " + std::to_string(spaces) + (spaces == 1 ? " space" : " spaces") +
             "; it is stored without them: lookups drop them and would take it for " +
             QuotedForMessage(kept));
}

std::string_view FieldReader::TextOf(const ValueView& v) {
  if (v.kind == Value::Kind::Text) return v.text;
  // The view returned for a number points into number_text_, so it holds only until the next call
  // with a number.
  number_text_ = v.AsText();
  return number_text_;
}

// False means that a refusal has been recorded and the field must not be written.
bool FieldReader::CheckText(const ValueView& v, std::string_view field, std::size_t size) {
  if (v.is_null()) return true;
  const std::string_view text = TextOf(v);
  if (text.find('\0') != std::string_view::npos) {
    Refuse(field, v, "which holds a NUL byte");
    return false;
  }
  // Sizes count bytes: a text of fewer characters than the size may still be too long in UTF-8.
  const std::string_view kept = RTrim(text);
  if (kept.size() > size) {
    const std::size_t characters = Utf8Characters(kept);
    // With a size of 30, sixteen "ñ" are refused as "32 bytes long (16 characters)". The count is
    // left out where it equals the bytes or the text is not valid UTF-8.
    const std::string also = characters != std::string_view::npos && characters != kept.size()
                                 ? " (" + std::to_string(characters) + " characters)"
                                 : "";
    Refuse(field, v,
           "which is " + std::to_string(kept.size()) + " bytes long" + also + "; the field holds " +
               std::to_string(size) + " bytes");
    return false;
  }
  return true;
}

void FieldReader::Read(const ValueView& v, std::string_view field, tolvs::Real* out) {
  switch (v.kind) {
    case Value::Kind::Null:
      *out = 0;
      return;
    case Value::Kind::Integer:
      *out = static_cast<tolvs::Real>(v.integer);
      return;
    case Value::Kind::Real:
      if (!std::isfinite(v.real)) return Refuse(field, v, "which is not a finite number");
      *out = v.real;
      return;
    case Value::Kind::Text: {
      const std::string_view text = RTrim(v.text);
      if (text.empty()) {
        *out = 0;
        return;
      }
      double parsed = 0;
      if (!ParseReal(text, &parsed)) return Refuse(field, v, "which is not a number");
      if (!std::isfinite(parsed)) return Refuse(field, v, "which is not a finite number");
      *out = parsed;
      return;
    }
  }
}

// Integers, reals and text all pass through a double, so that one pair of tests below serves the
// three.
void FieldReader::Read(const ValueView& v, std::string_view field, tolvs::Long* out) {
  double value = 0;
  switch (v.kind) {
    case Value::Kind::Null:
      *out = 0;
      return;
    case Value::Kind::Integer:
      value = static_cast<double>(v.integer);
      break;
    case Value::Kind::Real:
      value = v.real;
      break;
    case Value::Kind::Text:
      if (RTrim(v.text).empty()) {
        *out = 0;
        return;
      }
      if (!ParseReal(RTrim(v.text), &value)) return Refuse(field, v, "which is not a whole number");
      break;
  }
  // A real or text with no fraction is accepted: "3.0" gives 3, while 12.5 differs from its
  // truncation, 12, and is refused.
  if (!std::isfinite(value) || value != std::trunc(value))
    return Refuse(field, v, "which is not a whole number");
  // Must come before the cast, since converting a double outside the target's range is undefined
  // in C++.
  if (value < std::numeric_limits<tolvs::Long>::min() || value > std::numeric_limits<tolvs::Long>::max()) {
    return Refuse(field, v, "which is out of the range of the field");
  }
  *out = static_cast<tolvs::Long>(value);
}

void FieldReader::ReadDate(const ValueView& v, std::string_view field, DaySerial* out) {
  if (v.is_null() || (v.kind == Value::Kind::Text && RTrim(v.text).empty())) {
    *out = 0;
    return;
  }
  // A number is never taken for a date: a stored integer 20240315 gets no serial and is refused.
  const auto serial = v.kind == Value::Kind::Text ? ParseIsoDate(RTrim(v.text)) : std::nullopt;
  if (!serial) return Refuse(field, v, "which is not a date (YYYY-MM-DD)");
  *out = *serial;
}

// *out may already hold the value when this returns false, so the caller reads into a local and
// copies it only on true.
bool FieldReader::ReadDecimal(const ValueView& v, std::string_view field, int places, tolvs::Decimal* out) {
  switch (v.kind) {
    case Value::Kind::Null:
      *out = tolvs::Decimal();
      return true;
    case Value::Kind::Integer:
      *out = tolvs::Decimal::FromInteger(v.integer);
      return true;
    case Value::Kind::Real:
      if (!std::isfinite(v.real)) {
        Refuse(field, v, "which is not a finite number");
        return false;
      }
      *out = tolvs::Decimal::FromReal(v.real);
      break;
    case Value::Kind::Text:
      if (RTrim(v.text).empty()) {
        *out = tolvs::Decimal();
        return true;
      }
      if (!tolvs::Decimal::Parse(RTrim(v.text), out)) {
        Refuse(field, v, "which is not a decimal number");
        return false;
      }
      break;
  }
  // Reached by reals and text only, as integers have no decimals. With 2 places, 10.25 equals its
  // rounding and passes; 10.255 does not and is refused, not rounded.
  if (!(out->Rounded(places) == *out)) {
    Refuse(field, v, "which has more than " + std::to_string(places) + " decimal places");
    return false;
  }
  return true;
}

}  // namespace tolvs::payroll
