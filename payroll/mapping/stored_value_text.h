// Values kept as text beside what changed them (a close's CIE_VAL, a run's LIQ_VAL), so that the value can
// be put back bit for bit and of the kind it was.
#ifndef TOLVS_PAYROLL_MAPPING_STORED_VALUE_TEXT_H_
#define TOLVS_PAYROLL_MAPPING_STORED_VALUE_TEXT_H_

#include <string_view>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// A value as kept: reals in the shortest text that reads back as the same double; NULL stays NULL.
Value StoredText(const Value& v);
// A value before a change as kept: as StoredText, and a whole real with ".0" (98500000.0), so that
// FromStoredText tells it from the integer of the same digits. The value after stays StoredText, the form
// the row's value now is compared with.
Value KeptText(const Value& v);
// A kept text bound back as a value of `table`.`column`'s kind: digits as an integer, a number with a point
// or an exponent as a real (a column without a type keeps the kind it held; a typed column converts).
Status FromStoredText(const Value& text, std::string_view table, std::string_view column, Value* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_STORED_VALUE_TEXT_H_
