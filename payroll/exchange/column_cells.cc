/*
 * Converts a CSV cell to the value a column stores, and a stored value back to a cell. CellValue
 * settles emptiness first, then checks the text by the column's kind through one FieldReader,
 * whose first refusal becomes the status at the end. ExportedCell chooses by the value's own kind
 * and consults the column only for empty text.
 */
#include "payroll/exchange/column_cells.h"

#include <cmath>

#include "host/day_serial.h"
#include "host/decimal.h"
#include "host/text.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {

Status CellValue(const TableSpec& table, const ColumnSpec& column, const CsvCell& cell, Value* out) {
  const bool text = column.kind == ColumnKind::Text;
  // Quotes count only in a text column: there "" goes on to be stored as empty text, while in a
  // number or date column it is NULL like a bare empty cell.
  if (cell.text.empty() && !(text && cell.quoted)) {
    *out = Value::Null();
    return Status::Ok();
  }
  const Value given = Value::Of(cell.text);
  const ValueView v = ValueView::Of(given);
  const std::string field = std::string(table.name) + "." + column.name;
  FieldReader reader("");
  switch (column.kind) {
    case ColumnKind::Text:
      reader.CheckTextSize(v, field, static_cast<std::size_t>(column.size));
      if (column.keyed) reader.RefuseTrailingSpaces(v, field);
      *out = given;
      break;
    case ColumnKind::Integer: {
      tolvs::Long n = 0;
      reader.Read(v, field, &n);
      *out = RTrim(cell.text).empty() ? Value::Null() : Value::Of(int64_t{n});
      break;
    }
    case ColumnKind::Real: {
      tolvs::Real x = 0;
      reader.Read(v, field, &x);
      *out = RTrim(cell.text).empty() ? Value::Null() : Value::Of(double{x});
      break;
    }
    case ColumnKind::Date: {
      DaySerial day = 0;
      reader.ReadDate(v, field, &day);
      // Blanks are no date, as the host reads them.
      *out = RTrim(cell.text).empty() ? Value::Null() : Value::Of(FormatIsoDate(day));
      break;
    }
    case ColumnKind::Decimal2: {
      // The decimal is parsed only to check it. What is stored is the cell's own text without
      // trailing blanks, so "12.50 " is kept as "12.50", not "12.5".
      FixedDecimal<2> d;
      reader.Read(v, field, &d);
      *out = RTrim(cell.text).empty() ? Value::Null() : Value::Of(std::string(RTrim(cell.text)));
      break;
    }
  }
  // `out` may already be set when the cell is refused, so a caller must check the status before
  // using it.
  if (!reader.refusals().empty()) return Status::Error(reader.refusals().front().message);
  return Status::Ok();
}

std::string ExportedCell(const ColumnSpec& column, const ValueView& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "";
    case Value::Kind::Integer:
      return std::to_string(v.integer);
    case Value::Kind::Real:
      // A value no field holds goes out as text the import refuses, naming it.
      return std::isfinite(v.real) ? NumberText(v.real)
                                   : (v.real > 0           ? "inf"
                                      : std::isnan(v.real) ? "nan"
                                                           : "-inf");
    case Value::Kind::Text:
      if (v.text.empty()) return column.kind == ColumnKind::Text ? "\"\"" : "";
      return CsvField(std::string(v.text));
  }
  return "";
}

}  // namespace tolvs::payroll
