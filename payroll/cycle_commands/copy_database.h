// Copying a whole payroll database between backends (SQLite file, PostgreSQL server), values exact.
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_COPY_DATABASE_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_COPY_DATABASE_H_

#include <functional>
#include <string>
#include <string_view>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Called now and then during a copy with the table being copied and the rows copied so far in all.
using CopyProgress = std::function<void(std::string_view table, long rows)>;

// Copies every payroll table of `from` into `to`, which must hold no tables; `to` gets the schema first. All
// of it is written in one transaction: on failure `to` holds nothing of the copy. *rows counts what was
// copied. Text holding a NUL byte is refused, naming the table, the row and the column: PostgreSQL's text
// cannot hold it and the payroll's fields refuse it, so no copy could be exact.
Status CopyDatabase(Database& from, Database& to, long* rows, const CopyProgress& progress = {});

// The copy between two locations (what --db takes). A target SQLite file that the copy made is removed again
// when the copy fails, with its journal; a file that was there before is left as the rollback leaves it.
Status CopyPayroll(const std::string& from, const std::string& to, long* rows,
                   const CopyProgress& progress = {});

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_COPY_DATABASE_H_
