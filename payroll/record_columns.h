// Filling the host's records and row buffers from a row, by column name.
#ifndef TOLVS_PAYROLL_RECORD_COLUMNS_H_
#define TOLVS_PAYROLL_RECORD_COLUMNS_H_

#include <string_view>

#include "host/records.h"
#include "payroll/database.h"
#include "payroll/field_reader.h"

namespace tolvs::payroll {

// Each fills the field named `column` (any letter case) from `value`; a column the record does not know is
// skipped. Refusals go to `reader`.
void SetColumn(MspRecord& r, std::string_view column, const Value& value, FieldReader& reader);
void SetColumn(CmpRecord& r, std::string_view column, const Value& value, FieldReader& reader);
void SetColumn(CprRecord& r, std::string_view column, const Value& value, FieldReader& reader);
void SetColumn(TnmRecord& r, std::string_view column, const Value& value, FieldReader& reader);
void SetColumn(MamRecord& r, std::string_view column, const Value& value, FieldReader& reader);
void SetColumn(LibRow& r, std::string_view column, const Value& value, FieldReader& reader);
void SetColumn(MndcRow& r, std::string_view column, const Value& value, FieldReader& reader);
void SetColumn(DcptRow& r, std::string_view column, const Value& value, FieldReader& reader);

// Fills a record from every column of the cursor's current row.
template <typename Record>
void FillFromRow(Record& record, const Cursor& row, FieldReader& reader) {
  for (int i = 0; i < row.ColumnCount(); ++i) SetColumn(record, row.ColumnName(i), row.Get(i), reader);
}

// The MSP buffer as the values of the MSP columns, in the order of the table's description.
std::vector<Value> MspValues(const MspRecord& r);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECORD_COLUMNS_H_
