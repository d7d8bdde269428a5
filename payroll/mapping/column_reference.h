// The column reference, docs/columns.md, written from the schema description (PayrollTables), so that the
// meaning, unit and example of every column are kept in one place. The tool tolvs_columns_doc prints it; a
// test keeps the file equal to it.
#ifndef TOLVS_PAYROLL_MAPPING_COLUMN_REFERENCE_H_
#define TOLVS_PAYROLL_MAPPING_COLUMN_REFERENCE_H_

#include <string>

namespace tolvs::payroll {

// The whole of docs/columns.md, as Markdown.
std::string ColumnReference();

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_COLUMN_REFERENCE_H_
