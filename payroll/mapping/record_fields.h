// Filling the host's records and row buffers from a row, by column name.
//
// A RowReader matches the columns of a statement to the fields of a record once, when it is made; reading a
// row then only converts values.
#ifndef TOLVS_PAYROLL_MAPPING_RECORD_FIELDS_H_
#define TOLVS_PAYROLL_MAPPING_RECORD_FIELDS_H_

#include <string_view>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/mapping/field_reader.h"

namespace tolvs::payroll {

// One field of a record: its name as a column (upper case), its name in messages, and how it is read.
template <typename Record>
struct FieldSpec {
  const char* column;
  const char* field;
  void (*read)(Record&, const ValueView&, FieldReader&, const char* field);
};

// The fields of each record the host fills from rows.
template <typename Record>
const std::vector<FieldSpec<Record>>& Fields();

template <typename Record>
class RowReader {
 public:
  // Matches the cursor's column names (any letter case) to fields; unknown columns are skipped.
  explicit RowReader(const Cursor& rows) {
    for (int i = 0; i < rows.ColumnCount(); ++i) {
      const std::string name = UpperTrimmed(rows.ColumnName(i));
      for (const FieldSpec<Record>& f : Fields<Record>()) {
        if (name == f.column) {
          columns_.push_back({i, &f});
          break;
        }
      }
    }
  }
  // Fills `record` from the cursor's current row; refusals go to `reader`.
  void Read(const Cursor& rows, Record& record, FieldReader& reader) const {
    for (const auto& [index, field] : columns_) field->read(record, rows.View(index), reader, field->field);
  }

 private:
  std::vector<std::pair<int, const FieldSpec<Record>*>> columns_;
};

// The MSP buffer as the values of the MSP columns, in the order of the table's description.
std::vector<Value> MspValues(const MspRecord& r);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_RECORD_FIELDS_H_
