#include <algorithm>
#include <memory>

#include "host/text.h"
#include "payroll/lint/lint_checks.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// Whom a row's findings are of: the loan it names (N_PRESTAMO or CNSMSPS), else its class or payroll type
// as the subject that leads their messages, else the table.
struct RowOwner {
  std::string loan, class_code, subject;
};

RowOwner OwnerOf(const Cursor& rows, const TableSpec& table) {
  RowOwner owner{"", "", "a row of " + std::string(table.name) + ": "};
  for (int i = 0; i < rows.ColumnCount(); ++i) {
    const std::string column = UpperTrimmed(rows.ColumnName(i));
    const std::string text(RTrim(rows.View(i).AsText()));
    if (column == "N_PRESTAMO" || column == "CNSMSPS") owner.loan = text;
    if (column == "CLASE_PRE") {
      owner.class_code = text;
      owner.subject = "loan class " + QuotedForMessage(text) + ": ";
    }
    if (column == "TIPO_NOMINA") owner.subject = "payroll type " + QuotedForMessage(text) + ": ";
  }
  if (!owner.loan.empty()) owner.subject.clear();
  return owner;
}

// The rows of `table` with a keyed column ending in a space, each such column a finding.
Status LintTable(Database& db, const TableSpec& table, LintFindings& findings) {
  // A table or column added later that the database was made without holds nothing to lint.
  std::vector<std::string> present;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(table.name, &present));
  std::string where;
  for (const ColumnSpec& c : table.columns) {
    if (!c.keyed || std::find(present.begin(), present.end(), c.name) == present.end()) continue;
    where += (where.empty() ? "" : " OR ") + std::string(c.name) + " LIKE '% '";
  }
  if (where.empty()) return Status::Ok();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT * FROM " + std::string(table.name) + " WHERE " + where, {}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const RowOwner owner = OwnerOf(*rows, table);
    for (int i = 0; i < rows->ColumnCount(); ++i) {
      const ColumnSpec* c = table.Find(UpperTrimmed(rows->ColumnName(i)));
      if (c == nullptr || !c->keyed) continue;
      FieldReader reader("");
      reader.RefuseTrailingSpaces(rows->View(i), std::string(table.name) + "." + c->name);
      findings.AddRefusals(reader.refusals(), owner.loan, owner.class_code, owner.subject);
    }
  }
}

// The rows of `table` with a date column holding blank text: no date to every reader, but not NULL, which
// a DATE column of PostgreSQL would hold instead.
Status LintBlankDateTable(Database& db, const TableSpec& table, LintFindings& findings) {
  std::string where;
  for (const ColumnSpec& c : table.columns) {
    if (c.kind == ColumnKind::Date)
      where += (where.empty() ? "" : " OR ") + std::string("TRIM(CAST(") + c.name + " AS TEXT)) = ''";
  }
  if (where.empty()) return Status::Ok();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT * FROM " + std::string(table.name) + " WHERE " + where, {}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const RowOwner owner = OwnerOf(*rows, table);
    for (int i = 0; i < rows->ColumnCount(); ++i) {
      const ColumnSpec* c = table.Find(UpperTrimmed(rows->ColumnName(i)));
      const ValueView v = rows->View(i);
      if (c == nullptr || c->kind != ColumnKind::Date || v.kind != Value::Kind::Text ||
          !RTrim(v.text).empty())
        continue;
      const std::string field = std::string(table.name) + "." + c->name;
      findings.Add(false, owner.loan, owner.class_code, field, std::string(v.text),
                   owner.subject + field + " holds " + QuotedForMessage(v.text) +
                       ", blank text where a date goes: every reader takes it for no date; NULL says so "
                       "(tolvs copy and tolvs import store it as NULL)");
    }
  }
}

}  // namespace

Status LintBlankDates(Database& db, LintFindings& findings) {
  for (const TableSpec& table : PayrollTables()) {
    if (AddedLater(table.name)) continue;
    TOLVS_RETURN_IF_ERROR(LintBlankDateTable(db, table, findings));
  }
  return Status::Ok();
}

Status LintTrailingSpaces(Database& db, LintFindings& findings) {
  for (const TableSpec& table : PayrollTables()) {
    if (std::string_view(table.name) == "MSP") continue;
    TOLVS_RETURN_IF_ERROR(LintTable(db, table, findings));
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
