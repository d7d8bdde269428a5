/*
 * Looks a name up among the schema's table descriptions, leading spaces and letter case aside, and
 * hands back a pointer to the match, or an error that lists the tables.
 */
#include "payroll/exchange/table_names.h"

#include <string>

#include "host/text.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {

Status FindPayrollTable(std::string_view name, const TableSpec** table) {
  std::string trimmed(name);
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  const std::string wanted = UpperTrimmed(trimmed);
  std::string names;
  for (const TableSpec& t : PayrollTables()) {
    if (wanted == t.name) {
      *table = &t;
      return Status::Ok();
    }
    // The list is complete only when no table matched, the one case that uses it.
    names += (names.empty() ? "" : ", ") + std::string(t.name);
  }
  return Status::Error("there is no payroll table " + QuotedForMessage(name) + "; the tables are " + names);
}

}  // namespace tolvs::payroll
