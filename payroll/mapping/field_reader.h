// Reading stored values into the host's record fields, refusing what a field cannot hold.
//
// NULL reads as the field's empty value (blank text, 0, no date). A value the field cannot hold (a text
// longer than the field, in bytes, a number that is not finite, text that is not a number or a date) is
// refused, naming the record, the field and the value: the first refusal is the reader's status, and every
// refusal is kept for a lint that lists them all. A text that fits is read
// whole, never cut (only its trailing spaces may fall beyond the field).
#ifndef TOLVS_PAYROLL_MAPPING_FIELD_READER_H_
#define TOLVS_PAYROLL_MAPPING_FIELD_READER_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/decimal.h"
#include "host/text.h"
#include "host/types.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

class FieldReader {
 public:
  // The record being read is named by the three parts joined ("loan ", "L1", ", a row of LIB"), only when a
  // value is refused; the subject, a stored key, is shown as EscapedForMessage shows it. The caller keeps the
  // parts alive while the reader is used.
  explicit FieldReader(std::string_view context, std::string_view subject = {}, std::string_view suffix = {})
      : context_(context), subject_(subject), suffix_(suffix) {}

  template <std::size_t N>
  void Read(const ValueView& v, std::string_view field, FixedText<N>* out) {
    if (CheckText(v, field, N)) *out = v.is_null() ? std::string_view() : TextOf(v);
  }
  void Read(const ValueView& v, std::string_view field, tolvs::Real* out);
  void Read(const ValueView& v, std::string_view field, tolvs::Long* out);
  void ReadDate(const ValueView& v, std::string_view field, DaySerial* out);
  // Refuses what Read into a FixedText<size> refuses (more than `size` bytes, trailing spaces aside, or a NUL
  // byte), for a size known only from the schema description.
  void CheckTextSize(const ValueView& v, std::string_view field, std::size_t size) {
    CheckText(v, field, size);
  }
  // Refuses text that ends in spaces, for a key or text rows are looked up by (ColumnSpec::keyed).
  void RefuseTrailingSpaces(const ValueView& v, std::string_view field);
  template <int Places>
  void Read(const ValueView& v, std::string_view field, FixedDecimal<Places>* out) {
    tolvs::Decimal d;
    if (ReadDecimal(v, field, Places, &d)) *out = d;
  }

  // The first refusal.
  const Status& status() const { return status_; }
  // Every refusal, in the order the fields were read.
  struct Refusal {
    std::string field;
    std::string value;  // as stored
    std::string message;
  };
  const std::vector<Refusal>& refusals() const { return refusals_; }

 private:
  // Text columns read numbers in their usual text form.
  std::string_view TextOf(const ValueView& v);
  bool CheckText(const ValueView& v, std::string_view field, std::size_t size);
  bool ReadDecimal(const ValueView& v, std::string_view field, int places, tolvs::Decimal* out);
  void Refuse(std::string_view field, const ValueView& v, std::string_view why);

  std::string_view context_, subject_, suffix_;
  std::string number_text_;
  Status status_;
  std::vector<Refusal> refusals_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_FIELD_READER_H_
