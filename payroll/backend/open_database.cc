// The one place that knows both backends: a database named by where it is.
#include "payroll/backend/database.h"

namespace tolvs::payroll {

Status OpenDatabase(const std::string& where, bool create, std::unique_ptr<Database>* db) {
  if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
    return OpenPostgres(where, db);
  }
  return OpenSqlite(where, create, db);
}

}  // namespace tolvs::payroll
