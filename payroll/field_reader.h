// Reading stored values into the host's record fields, refusing what a field cannot hold.
//
// NULL reads as the field's empty value (blank text, 0, no date). A value the field cannot hold (a text longer
// than the field, a number that is not finite, text that is not a number or a date) is refused: the first
// refusal is kept, naming the record, the field and the value.
#ifndef TOLVS_PAYROLL_FIELD_READER_H_
#define TOLVS_PAYROLL_FIELD_READER_H_

#include <string>
#include <string_view>

#include "host/decimal.h"
#include "host/text.h"
#include "host/types.h"
#include "payroll/database.h"
#include "payroll/status.h"

namespace tolvs::payroll {

class FieldReader {
 public:
  // `context` names the record being read: "loan L1".
  explicit FieldReader(std::string context) : context_(std::move(context)) {}

  template <std::size_t N>
  void Text(const Value& v, std::string_view field, FixedText<N>* out) {
    std::string text;
    if (ReadText(v, field, N, &text)) *out = text;
  }
  void Real(const Value& v, std::string_view field, tolvs::Real* out);
  void Long(const Value& v, std::string_view field, tolvs::Long* out);
  void Date(const Value& v, std::string_view field, DaySerial* out);
  template <int Places>
  void Decimal(const Value& v, std::string_view field, FixedDecimal<Places>* out) {
    tolvs::Decimal d;
    if (ReadDecimal(v, field, Places, &d)) *out = d;
  }

  const Status& status() const { return status_; }

 private:
  bool ReadText(const Value& v, std::string_view field, std::size_t size, std::string* out);
  bool ReadDecimal(const Value& v, std::string_view field, int places, tolvs::Decimal* out);
  void Refuse(std::string_view field, const Value& v, std::string_view why);

  std::string context_;
  Status status_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_FIELD_READER_H_
