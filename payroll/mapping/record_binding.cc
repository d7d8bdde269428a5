// Binding records to column lists by name, and checking the records' fields against their tables.
#include <algorithm>
#include <stdexcept>

#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/tab_n_row.h"

namespace tolvs::payroll {

// Looks each column up by name once, here, so that binding a record needs no search. writes_ and
// views_ run in the order of `columns`, which must be the order of the statement's placeholders.
template <typename Record>
ColumnBinder<Record>::ColumnBinder(const std::vector<ColumnSpec>& columns) {
  const auto& fields = Fields<Record>();
  for (const ColumnSpec& c : columns) {
    auto f = std::find_if(fields.begin(), fields.end(),
                          [&](const FieldSpec<Record>& s) { return s.column == c.name; });
    // An unknown name is a mismatch between the schema and the record's fields, not bad data, so
    // it throws instead of returning a Status.
    if (f == fields.end())
      throw std::logic_error(std::string(TableOf<Record>()) + " keeps no column " + c.name);
    writes_.push_back(f->write);
    views_.push_back(f->view);
  }
}

template <typename Record>
void ColumnBinder<Record>::AppendViews(const Record& record, std::vector<ValueView>* out) const {
  for (auto view : views_) {
    // Tested here and not in the constructor, so a binder with such a column can still be built.
    // Values appended before the throw stay in *out.
    if (view == nullptr) {
      throw std::logic_error(std::string(TableOf<Record>()) + " has a column stored in a form made anew");
    }
    out->push_back(view(record));
  }
}

// Compares both ways, fields against columns and then columns against fields, and joins every
// difference found; an empty result means they agree. Of the kinds, only date against not date is
// compared.
template <typename Record>
std::string FieldsMismatch(const std::vector<std::string>& unkept) {
  const TableSpec& table = PayrollTable(TableOf<Record>());
  std::string out;
  for (const FieldSpec<Record>& f : Fields<Record>()) {
    const ColumnSpec* c = table.Find(f.column);
    if (c == nullptr) {
      out += " field " + f.field + " has no column;";
    } else if (f.date != (c->kind == ColumnKind::Date)) {
      out += " field " + f.field +
             (f.date ? " is a date and its column is not;" : " is not a date and its column is;");
    }
  }
  for (const ColumnSpec& c : table.columns) {
    const auto& fields = Fields<Record>();
    const bool kept =
        std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.column == c.name; });
    const bool skipped = std::find(unkept.begin(), unkept.end(), c.name) != unkept.end();
    // A column named in `unkept` may go without a field and is not reported.
    if (!kept && !skipped) out += " column " + std::string(table.name) + "." + c.name + " has no field;";
  }
  return out;
}

// The templates are defined in this source file, so each record type used elsewhere must be
// instantiated here or its users fail to link.
#define TOLVS_RECORD(R)           \
  template class ColumnBinder<R>; \
  template std::string FieldsMismatch<R>(const std::vector<std::string>&);
TOLVS_RECORD(MspRecord)
TOLVS_RECORD(CmpRecord)
TOLVS_RECORD(CprRecord)
TOLVS_RECORD(TnmRecord)
TOLVS_RECORD(MamRecord)
TOLVS_RECORD(LibRow)
TOLVS_RECORD(MndcRow)
TOLVS_RECORD(DcptRow)
TOLVS_RECORD(TabNRow)
#undef TOLVS_RECORD

}  // namespace tolvs::payroll
