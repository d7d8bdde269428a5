// Copying a whole payroll database between backends (SQLite file, PostgreSQL server), values exact.
#ifndef TOLVS_PAYROLL_COMMANDS_COPY_DATABASE_H_
#define TOLVS_PAYROLL_COMMANDS_COPY_DATABASE_H_

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Copies every payroll table of `from` into `to`, which must hold no tables; `to` gets the schema first. All
// of it is written in one transaction: on failure `to` holds nothing of the copy. *rows counts what was copied.
Status CopyDatabase(Database& from, Database& to, long* rows);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMANDS_COPY_DATABASE_H_
