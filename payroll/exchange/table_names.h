// A table named on the command line, found in the schema description: only the description's own names
// reach a statement, never the text given.
#ifndef TOLVS_PAYROLL_EXCHANGE_TABLE_NAMES_H_
#define TOLVS_PAYROLL_EXCHANGE_TABLE_NAMES_H_

#include <string_view>

#include "payroll/backend/status.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

// The payroll table named `name`, letter case and surrounding spaces aside; refuses any other name, listing
// the tables.
Status FindPayrollTable(std::string_view name, const TableSpec** table);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXCHANGE_TABLE_NAMES_H_
