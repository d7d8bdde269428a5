// The host's records and row buffers as columns of the payroll tables.
//
// Each record's fields are listed once, by member (`Fields<Record>()`); a field's column is its member's name
// upper-cased, the naming rule of the schema. Reading a row matches the statement's columns to fields by name
// (`RowReader`); writing a record binds its values by the table's column names (`ColumnValues`), so no column
// list or column order is spelled outside the schema description and the record.
#ifndef TOLVS_PAYROLL_MAPPING_RECORD_FIELDS_H_
#define TOLVS_PAYROLL_MAPPING_RECORD_FIELDS_H_

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/schema.h"
#include "payroll/mapping/tab_n_row.h"

namespace tolvs::payroll {

// One field of a record: its column (upper case), its name in messages ("MSP.VALOR"), and how it is read
// from a stored value and written as one.
template <typename Record>
struct FieldSpec {
  std::string column;
  std::string field;
  void (*read)(Record&, const ValueView&, FieldReader&, const char* field);
  Value (*write)(const Record&);
  // The stored value as a view of the record's own bytes, for a field stored as it is held (text without its
  // padding, an integer, a real); null for dates and decimals, whose stored form is made anew.
  ValueView (*view)(const Record&) = nullptr;
  bool date = false;   // a day serial stored as a date
  bool keyed = false;  // its column is keyed (ColumnSpec::keyed): trailing spaces are refused
};

// Each record the host fills from rows or writes as one, with the table whose row it holds: the one list that
// pairs them.
template <typename Record>
struct RecordTable {
  const char* table;
};
inline constexpr std::tuple kRecordTables{
    RecordTable<MspRecord>{"MSP"}, RecordTable<CmpRecord>{"CMP"}, RecordTable<CprRecord>{"CPR"},
    RecordTable<TnmRecord>{"TNM"}, RecordTable<MamRecord>{"MAM"}, RecordTable<LibRow>{"LIB"},
    RecordTable<MndcRow>{"MNDC"},  RecordTable<DcptRow>{"DCPT"},  RecordTable<TabNRow>{"TAB_N"},
};

// The table of `Record`, from kRecordTables; a record that is not there does not compile.
template <typename Record>
constexpr const char* TableOf() {
  return std::get<RecordTable<Record>>(kRecordTables).table;
}

// The fields of each record the host fills from rows, each a column of the record's table.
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
    for (const auto& [index, field] : columns_) {
      const ValueView value = rows.View(index);
      if (field->keyed) reader.RefuseTrailingSpaces(value, field->field);
      field->read(record, value, reader, field->field.c_str());
    }
  }

 private:
  std::vector<std::pair<int, const FieldSpec<Record>*>> columns_;
};

// Writes records as the values of `columns`, in that order, matched to fields once when it is made; a column
// the record has no field for is a logic error.
template <typename Record>
class ColumnBinder {
 public:
  explicit ColumnBinder(const std::vector<ColumnSpec>& columns);
  void Append(const Record& record, std::vector<Value>* out) const {
    for (auto write : writes_) out->push_back(write(record));
  }
  // As Append, without copying: the values view `record`, valid while it lives unchanged. Only for columns
  // whose fields are stored as they are held (FieldSpec::view); any other is a logic error.
  void AppendViews(const Record& record, std::vector<ValueView>* out) const;

 private:
  std::vector<Value (*)(const Record&)> writes_;
  std::vector<ValueView (*)(const Record&)> views_;  // null where a field has no view
};

// Every field of the record is a column of its table, and every column of the table a field (but for the
// table's columns the record does not keep, `unkept`): empty when they match, else what differs.
template <typename Record>
std::string FieldsMismatch(const std::vector<std::string>& unkept = {});

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_RECORD_FIELDS_H_
