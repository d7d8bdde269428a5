// Rows as the tuples of a COPY in binary format, for columns of the few types whose values the host holds
// as they are stored: integer and bigint from integers, double precision from doubles (their bits, which
// is what the shortest text of the double reads back as), text and varchar from text (its bytes, which the
// server checks as it checks text input), and date from ISO text. A value of any other kind or column
// type is left to the text format, where the server reads it and says what it refuses.
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_BINARY_COPY_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_BINARY_COPY_H_

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"

namespace tolvs::payroll::postgres {

enum class BinaryColumn { kNone, kInt4, kInt8, kFloat8, kText, kDate };

// The binary form of a column of type `type` (an OID of pg_type), or kNone.
BinaryColumn BinaryColumnOf(Oid type);

// Appends rows of `values` (`columns.size()` a row) as binary COPY tuples to *out; false, with *out as it
// was, when a value is not one its column takes in binary form as it is.
bool AppendBinaryRows(const std::vector<ValueView>& values, const std::vector<BinaryColumn>& columns,
                      std::string* out);

// What comes before the tuples of a binary COPY's data, and after them.
std::string_view BinaryCopyHeader();
std::string_view BinaryCopyTrailer();

}  // namespace tolvs::payroll::postgres

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_BINARY_COPY_H_
