// The SQLite backend's Database, over a connection it is given.
#ifndef TOLVS_PAYROLL_SQLITE_SQLITE_DATABASE_H_
#define TOLVS_PAYROLL_SQLITE_SQLITE_DATABASE_H_

#include <sqlite3.h>

#include <memory>

#include "payroll/backend/database.h"

namespace tolvs::payroll {

// The Database over an open `connection`, which it owns from then on (closing it when destroyed) and sets up
// for its own use: the host's busy handler, its statement cache.
std::unique_ptr<Database> SqliteDatabaseOn(sqlite3* connection);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SQLITE_SQLITE_DATABASE_H_
