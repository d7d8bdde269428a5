// SQLite's bulk insert: rows as INSERT OR FAIL statements of up to Database::kRowsPerInsert rows, and which
// row the database refused when one fails.
#ifndef TOLVS_PAYROLL_SQLITE_SQLITE_INSERT_ROWS_H_
#define TOLVS_PAYROLL_SQLITE_SQLITE_INSERT_ROWS_H_

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/sqlite/sqlite_cursor.h"

namespace tolvs::payroll {

// The refused row is not known.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

// Inserts `values` (rows of `columns`, one after the other) into `table` on `db`, with statements taken from
// `owner`. The values are bound where they are, not copied: they outlive each statement's step.
//
// The statements are INSERT OR FAIL: a failing row ends its statement, and the rows before it stay until
// the caller's transaction rolls back, as BulkInsert's contract has it. A plain INSERT would be undone
// alone, which takes SQLite a journal of every page each statement changes (some ten for 32 entries),
// copied as the statement goes, for an undo that no caller uses. With `refused`, a failure also says which
// row (counted from 0) the database refused, or kNoRow.
Status SqliteInsertRows(sqlite3* db, SqliteStatementOwner& owner, std::string_view table,
                        const std::vector<std::string>& columns, const std::vector<ValueView>& values,
                        std::size_t* refused);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SQLITE_SQLITE_INSERT_ROWS_H_
