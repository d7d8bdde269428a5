// What the PostgreSQL backend reads of the server's catalog, as the operations of the same names
// (Database's, TextCollations') describe, through the host's own queries of `db` (the current schema only).
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_CATALOG_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_CATALOG_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payroll/backend/database.h"

namespace tolvs::payroll::postgres {

Status TableColumns(Database& db, std::string_view table, std::vector<std::string>* columns);
Status HoldsTables(Database& db, bool* any);
Status ColumnsNotInByteOrder(Database& db, std::string_view table, const std::vector<std::string>& columns,
                             std::vector<std::pair<std::string, std::string>>* unordered);

}  // namespace tolvs::payroll::postgres

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_CATALOG_H_
