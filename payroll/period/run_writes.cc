/*
 * Remembers which loan fields a run changed, and undoes those changes when the period is run
 * again. Recording compares a loan's record before and after the run and makes one row per field
 * whose stored text differs. Undoing reads those rows back and restores the earlier value only
 * where the loan still holds what the run left; other values stay and are reported. The rows are
 * deleted at the end, and the restored values are handed back so that a loan already in memory can
 * be brought into line.
 */
#include "payroll/period/run_writes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/mapping/stored_value_text.h"

namespace tolvs::payroll {
namespace {

// Null for a name that is no mapped field; RestoreEarlierWrites makes an error of that, while
// ApplyRestored passes over it.
const FieldSpec<MspRecord>* MspField(std::string_view column) {
  for (const FieldSpec<MspRecord>& f : Fields<MspRecord>()) {
    if (f.column == column) return &f;
  }
  return nullptr;
}

// A stored MSP value as the run would write it: read into the loan's field and written back, so that a
// NUMERIC read as text or a whole real read as an integer compares as the value it is.
Status AsWritten(const FieldSpec<MspRecord>& field, const ValueView& stored, const std::string& loan,
                 Value* out) {
  MspRecord record;
  FieldReader reader("loan ", loan);
  field.read(record, stored, reader, field.field.c_str());
  // The reader holds on to a conversion error, so it has to be asked before the field is written
  // back; otherwise a value that failed to read could pass for a real one.
  TOLVS_RETURN_IF_ERROR(reader.status());
  *out = field.write(record);
  return Status::Ok();
}

// A value in a message: a number as digits, text quoted.
std::string Shown(const Value& v) {
  if (v.is_null()) return "NULL";
  // An infinity or NaN has no digits to show and falls through to the quoted text.
  if (v.kind == Value::Kind::Real && std::isfinite(v.real)) return NumberText(v.real);
  if (v.kind == Value::Kind::Integer) return v.AsText();
  return QuotedForMessage(v.AsText());
}

struct WriteView {
  const char* column;
  ValueView (*view)(const RunWriteRow&);
};

ValueView TextView(const std::string& text) { return {Value::Kind::Text, 0, 0, text}; }

// Whether two values are one, bit for bit (a real by its bits: 0 and -0 are two), so that their stored texts
// are one too.
bool SameValue(const Value& a, const Value& b) {
  // False is not the last word: for an integer 5 against a real 5.0, AppendRunWrites goes on to
  // compare the stored texts.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Integer:
      return a.integer == b.integer;
    case Value::Kind::Real:
      // With ==, 0 and -0 would count as one value, and a NaN would differ from itself and never
      // take the shortcut.
      return std::bit_cast<uint64_t>(a.real) == std::bit_cast<uint64_t>(b.real);
    case Value::Kind::Text:
      return a.text == b.text;
  }
  return false;
}

// The order here is free, as AppendRunWriteViews matches by column name. The before and after
// values keep their own kind, so a NULL is written as NULL.
constexpr WriteView kViews[] = {
    {"TIPO_NOMINA", [](const RunWriteRow& r) { return TextView(r.type); }},
    {"ANO",
     [](const RunWriteRow& r) {
       return ValueView{Value::Kind::Integer, r.year, 0, {}};
     }},
    {"MES",
     [](const RunWriteRow& r) {
       return ValueView{Value::Kind::Integer, r.month, 0, {}};
     }},
    {"PERIODO",
     [](const RunWriteRow& r) {
       return ValueView{Value::Kind::Integer, r.period, 0, {}};
     }},
    {"N_PRESTAMO", [](const RunWriteRow& r) { return TextView(r.loan); }},
    {"COLUMNA", [](const RunWriteRow& r) { return TextView(r.column); }},
    {"ANTES", [](const RunWriteRow& r) { return ValueView::Of(r.before); }},
    {"DESPUES", [](const RunWriteRow& r) { return ValueView::Of(r.after); }},
};

}  // namespace

Status KeepsRunWrites(Database& db, bool* keeps) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kRunWritesTable, &columns));
  *keeps = !columns.empty();
  return Status::Ok();
}

// `condition` must be a WHERE clause with its leading space, and `selection` its parameters: it is
// put straight after the table name, and one query adds " AND COLUMNA = ?" to it. The work goes in
// passes: read the rows, fetch what the loans hold now, restore or keep each value, then delete
// the rows.
Status RestoreEarlierWrites(Database& db, const std::string& condition, const std::vector<Value>& selection,
                            RestoredValues* restored, std::vector<std::string>* kept) {
  // Read in full inside their own block, so that this cursor is closed before the next query
  // starts.
  std::vector<RunWriteRow> rows;
  {
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT N_PRESTAMO, COLUMNA, ANTES, DESPUES FROM " +
                                       std::string(kRunWritesTable) + condition +
                                       " ORDER BY N_PRESTAMO, COLUMNA",
                                   selection, &cursor));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
      if (!has_row) break;
      RunWriteRow row;
      row.loan = cursor->View(0).AsText();
      row.column = cursor->View(1).AsText();
      row.before = cursor->View(2).ToValue();
      row.after = cursor->View(3).ToValue();
      rows.push_back(std::move(row));
    }
  }
  // The values the loans hold now, one query a column named (instead of one a row): by column, by loan.
  std::map<std::string, std::map<std::string, Value>> now_by_column;
  for (const RunWriteRow& row : rows) {
    const FieldSpec<MspRecord>* field = MspField(row.column);
    // Each row passes this check before the first update is queued, so the later loop can use the
    // field without testing it. It also means that only mapped names are joined into the SQL,
    // where a column cannot be a parameter. The loan number is refused because the updates find
    // their loan by it.
    if (field == nullptr || field->column == "N_PRESTAMO") {
      return Status::Error("loan " + QuotedForMessage(row.loan) + ": " + kRunWritesTable + " names MSP." +
                           row.column + ", which a run does not put back");
    }
    // Rows for three loans that name two columns between them cost two queries, not one per row.
    if (now_by_column.count(field->column) != 0) continue;
    std::map<std::string, Value>& now = now_by_column[field->column];
    std::vector<Value> params = selection;
    // Goes last because its placeholder follows those of `condition`.
    params.push_back(Value::Of(row.column));
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT N_PRESTAMO, " + field->column +
                                       " FROM MSP WHERE N_PRESTAMO IN (SELECT N_PRESTAMO FROM " +
                                       std::string(kRunWritesTable) + condition + " AND COLUMNA = ?)",
                                   params, &cursor));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
      if (!has_row) break;
      const std::string loan = cursor->View(0).AsText();
      Value value;
      TOLVS_RETURN_IF_ERROR(AsWritten(*field, cursor->View(1), loan, &value));
      now.emplace(loan, std::move(value));
    }
  }
  for (const RunWriteRow& row : rows) {
    const std::string what =
        "loan " + QuotedForMessage(row.loan) + ": " + kRunWritesTable + " names MSP." + row.column;
    const FieldSpec<MspRecord>* field = MspField(row.column);
    const std::map<std::string, Value>& now_of_column = now_by_column[field->column];
    const auto found = now_of_column.find(row.loan);
    if (found == now_of_column.end()) continue;  // the loan is gone: nothing to put back
    const Value& now = found->second;
    const Value now_text = StoredText(now);
    // Suppose the earlier run took a field from 100 to 80. If the loan still holds 80, the texts
    // agree and 100 is put back; if it now holds 75, somebody changed it since, so 75 stays and a
    // message is added. NULL is compared separately, so that it is not taken for an empty text.
    if (now_text.is_null() != row.after.is_null() || now_text.text != row.after.AsText()) {
      Value left;
      // The recorded value is converted only for the message, yet one that cannot be converted
      // still ends the restore with an error.
      TOLVS_RETURN_IF_ERROR(FromStoredText(row.after, "MSP", row.column, &left).Context(what));
      kept->push_back("loan " + QuotedForMessage(row.loan) + ": " + field->field + " holds " + Shown(now) +
                      ", not the " + Shown(left) +
                      " the period's earlier run left: kept, and the run computes from it");
      // Nothing is added to *restored for a kept value, so ApplyRestored leaves that field alone
      // as well.
      continue;
    }
    Value before;
    TOLVS_RETURN_IF_ERROR(FromStoredText(row.before, "MSP", row.column, &before).Context(what));
    // Queued, so that PostgreSQL sends the loans' rows of a column together.
    const RowUpdate update{"UPDATE MSP SET " + field->column + " = ? WHERE N_PRESTAMO = ?",
                           "MSP",
                           {field->column},
                           {"N_PRESTAMO"}};
    TOLVS_RETURN_IF_ERROR(
        db.UpdateQueued(update, {before, Value::Of(row.loan)},
                        "loan " + QuotedForMessage(row.loan) + ": putting back " + field->field));
    (*restored)[row.loan].emplace_back(row.column, std::move(before));
  }
  // Has to come after the queries above, which choose their loans through these same rows. Rows of
  // kept values go too, so a later rerun does not weigh them again.
  return db.Execute("DELETE FROM " + std::string(kRunWritesTable) + condition, selection);
}

// Changes only the record in memory; the database was dealt with by RestoreEarlierWrites. A loan
// with nothing restored is left as it is.
void ApplyRestored(const RestoredValues& restored, LoanRow* row) {
  const auto found = restored.find(std::string(row->msp.N_PRESTAMO.trimmed()));
  if (found == restored.end()) return;
  FieldReader reader("loan ", found->first);
  for (const auto& [column, value] : found->second) {
    const FieldSpec<MspRecord>* field = MspField(column);
    if (field != nullptr) field->read(row->msp, ValueView::Of(value), reader, field->field.c_str());
  }
}

void AppendRunWrites(const std::string& type, const PayPeriod& period, const std::string& loan,
                     const MspRecord& before, const MspRecord& after, std::vector<RunWriteRow>* out) {
  for (const FieldSpec<MspRecord>& field : Fields<MspRecord>()) {
    if (field.column == "N_PRESTAMO") continue;  // the row's key: a rerun finds the loan by it
    const Value was = field.write(before);
    const Value is = field.write(after);
    if (SameValue(was, is)) continue;  // the same stored text, without writing it
    const Value was_text = StoredText(was);
    const Value is_text = StoredText(is);
    // Values that differ but are stored as the same text get no row: a restore compares texts and
    // could not tell them apart.
    if (was_text.is_null() == is_text.is_null() && was_text.text == is_text.text) continue;
    // The after value must come from StoredText, the same conversion a restore applies to what the
    // loan holds then; otherwise an untouched field would look changed. The initializers follow
    // the order of RunWriteRow's fields.
    out->push_back(
        {type, period.year, period.month, period.number, loan, field.column, KeptText(was), is_text});
  }
}

const std::vector<std::string>& RunWriteColumns() {
  // Built from the schema on the first call and shared by later ones.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> names;
    for (const ColumnSpec& c : PayrollTable(kRunWritesTable).columns) names.emplace_back(c.name);
    return names;
  }();
  return columns;
}

// Views are appended in the order of RunWriteColumns(), so a column added to the schema needs its
// entry in kViews too, or the values no longer line up. The text views refer to strings inside
// `row`, which must stay unchanged while they are in use.
void AppendRunWriteViews(const RunWriteRow& row, std::vector<ValueView>* out) {
  // Each column's view, in the columns' order, matched by name once.
  static const std::vector<ValueView (*)(const RunWriteRow&)> views = [] {
    std::vector<ValueView (*)(const RunWriteRow&)> matched;
    for (const std::string& column : RunWriteColumns()) {
      for (const WriteView& v : kViews) {
        if (column == v.column) matched.push_back(v.view);
      }
    }
    return matched;
  }();
  for (const auto view : views) out->push_back(view(row));
}

}  // namespace tolvs::payroll
