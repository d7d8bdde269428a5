/*
 * Builds one Markdown text from the schema description: a fixed preface, then for each table a
 * heading, its meaning, its key and one row a column. ColumnReference walks the tables and appends
 * to a single string, while Cell, Code and TypeOf turn each part of a column into text that cannot
 * break the row. The output depends on the schema description and the preface alone, so an
 * unchanged schema gives the same bytes each time.
 */
#include "payroll/mapping/column_reference.h"

#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// Ends with a newline, and each table's section begins with another, which gives the blank line
// before its heading.
const char kPreface[] = R"(# Column reference

Every table of the payroll database, on SQLite and on PostgreSQL, and what the module and the host make of each
column. This file is written from the schema description in `payroll/mapping/schema.cc`; change it there and
regenerate it:

    cmake --build build --target tolvs_columns_doc && build/tolvs_columns_doc > docs/columns.md

- Text sizes count bytes of UTF-8, not characters: a letter such as `é` or `ñ` takes 2 bytes, so a 30-byte
  `EMPLEADO` holds 30 plain letters but fewer accented ones. Trailing spaces do not count, and text is stored
  without them. A longer value is refused, naming the loan or class, the column and the value; a PostgreSQL
  database made by `tolvs init` refuses it when it is stored.
- Text marked *keyed* is a key, or text that rows are looked up by: by the host (a loan's class, payroll type,
  balance, concept variables) or by the module's statements (`LIB`, `MNDC`, `DCPT`). Those lookups drop
  trailing spaces, so a keyed value that ends in spaces would be taken for another row's (`'P-0001 '` for
  `P-0001`, computed on its balance and posted under its number): it is refused, naming the loan or class, the
  column and the value, and `tolvs check` lists every one.
- A posted concept code (`TAB_N.CONCEPTO` as the module posts it) keeps 4 bytes, whatever the class stores
  (`CMP.CPTO_K`, `CPTO_I`, `CPTO_S`, `CPTO_IM` hold 10): two classes whose codes share their first 4 bytes post
  under the same concept. Concept codes of 4 bytes or fewer are posted as they are.
- Dates are `YYYY-MM-DD` text on SQLite and `DATE` on PostgreSQL; NULL or empty is no date. NULL in a number
  column reads as 0, in a text column as blank. Real and integer columns are numbers; `DCPT.VALOR_AVALUO` is an
  exact decimal of 2 places.
- Letter codes are compared without their trailing spaces; the column says where letter case counts.
  "Generation type C" is the system variable `MSP:GenNomina` (table `VSV`) holding C.
)";

// Table cells keep to one line and may not hold the column separator.
std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A bare separator would start a new cell: "A|B" becomes "A\|B" and stays in one column.
    if (c == '|') {
      out += "\\|";
    } else {
      out += c == '\n' ? ' ' : c;
    }
  }
  return out;
}

// Empty text gives an empty cell, not a pair of backticks. The separator is escaped inside
// backticks too, since Markdown tables split cells before they read code spans.
std::string Code(std::string_view text) { return text.empty() ? "" : "`" + Cell(text) + "`"; }

std::string TypeOf(const ColumnSpec& c) {
  switch (c.kind) {
    case ColumnKind::Text:
      return "text, " + std::to_string(c.size) + " bytes" + (c.keyed ? ", *keyed*" : "");
    case ColumnKind::Real:
      return "real";
    case ColumnKind::Integer:
      return "integer";
    case ColumnKind::Date:
      return "date";
    case ColumnKind::Decimal2:
      return "decimal";
  }
  // Each kind listed above returns, so only a value outside them gets here and leaves the cell
  // blank.
  return "";
}

}  // namespace

std::string ColumnReference() {
  std::string out = kPreface;
  std::vector<TableSpec> tables = PayrollTables();
  // PayrollTables does not supply the events table to this list, so it is added here and its
  // section comes last.
  tables.push_back(EventsTable());
  for (const TableSpec& t : tables) {
    out += "\n## " + std::string(t.name) + "\n\n" + t.meaning;
    if (!t.key.empty()) {
      out += " Key:";
      // The first name follows a space and the later ones a comma: a key of A and B reads " Key:
      // `A`, `B`."
      for (std::size_t i = 0; i < t.key.size(); ++i) out += (i ? ", " : " ") + Code(t.key[i]);
      out += ".";
    }
    // Markdown needs the blank line before the header to see a table, and the rows below must keep
    // these five columns in this order.
    out += "\n\n| column | type | meaning | unit or codes | example |\n|---|---|---|---|---|\n";
    for (const ColumnSpec& c : t.columns) {
      out += "| " + Code(c.name) + " | " + TypeOf(c) + " | " + Cell(c.meaning) + " | " + Cell(c.unit) +
             " | " + Code(c.example) + " |\n";
    }
  }
  return out;
}

}  // namespace tolvs::payroll
