#include "payroll/sqlite/sqlite_insert_rows.h"

#include <algorithm>

namespace tolvs::payroll {
namespace {

// InsertStatement as INSERT OR FAIL.
std::string FailingInsert(std::string_view table, const std::vector<std::string>& columns, std::size_t rows) {
  constexpr std::string_view kInsert = "INSERT";
  return "INSERT OR FAIL" + InsertStatement(table, columns, rows).substr(kInsert.size());
}

class RowInserter {
 public:
  RowInserter(sqlite3* db, SqliteStatementOwner& owner, std::string_view table,
              const std::vector<std::string>& columns, const std::vector<ValueView>& values)
      : db_(db), owner_(owner), table_(table), columns_(columns), values_(values) {}

  Status Insert(std::size_t* refused) {
    const std::size_t width = columns_.size();
    if (width == 0 || values_.size() % width != 0) return Status::Error("rows of the wrong width to insert");
    const std::size_t rows = values_.size() / width;
    const std::string full = FailingInsert(table_, columns_, Database::kRowsPerInsert);
    for (std::size_t first = 0; first < rows; first += Database::kRowsPerInsert) {
      const std::size_t count = std::min(Database::kRowsPerInsert, rows - first);
      const Status s = count == Database::kRowsPerInsert
                           ? Run(full, first, count)
                           : Run(FailingInsert(table_, columns_, count), first, count);
      if (s.ok()) continue;
      if (refused != nullptr) *refused = RefusedRow(first, count);
      return s;
    }
    return Status::Ok();
  }

 private:
  // Runs the insert statement `sql` on the `count` rows from `first`.
  Status Run(const std::string& sql, std::size_t first, std::size_t count) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<sqlite3_stmt*>* free = nullptr;
    TOLVS_RETURN_IF_ERROR(owner_.TakeKept(sql, &stmt, &free));
    SqliteCursor insert(&owner_, free, stmt);  // gives the statement back however this ends
    insert.KeepBindings();                     // each of its parameters is bound below before it runs
    const ValueView* values = values_.data() + first * columns_.size();
    for (std::size_t i = 0; i < count * columns_.size(); ++i) {
      if (BindView(stmt, static_cast<int>(i + 1), values[i]) != SQLITE_OK) return owner_.Error();
    }
    bool has_row = true;
    while (has_row) TOLVS_RETURN_IF_ERROR(insert.Next(&has_row));
    return Status::Ok();
  }

  // Which of the `count` rows from `first` of the statement that has just failed was refused. Failing as
  // INSERT OR FAIL, the statement keeps the rows before that one and counts them as its changes, the refused
  // row too when an AFTER trigger refused it once it was in; undone whole (an ABORT: a trigger's
  // RAISE(ABORT)), it keeps and counts none. The rows are then tried again alone, in the transaction the
  // caller rolls back: the first not kept, refused again, is the one; let in, the refused row is the last
  // one kept. Only after a constraint's refusal: another failure may have ended the transaction, and a row
  // inserted then would stay.
  std::size_t RefusedRow(std::size_t first, std::size_t count) {
    const auto kept = static_cast<std::size_t>(sqlite3_changes64(db_));
    if (count == 1) return first;
    if (kept >= count) return first + count - 1;
    if ((sqlite3_extended_errcode(db_) & 0xff) != SQLITE_CONSTRAINT || sqlite3_get_autocommit(db_) != 0)
      return kept > 0 ? first + kept : kNoRow;
    const std::string one = FailingInsert(table_, columns_, 1);
    if (kept > 0) return Run(one, first + kept, 1).ok() ? first + kept - 1 : first + kept;
    for (std::size_t row = first; row < first + count; ++row) {
      if (!Run(one, row, 1).ok()) return row;
    }
    return kNoRow;
  }

  sqlite3* db_;
  SqliteStatementOwner& owner_;
  std::string_view table_;
  const std::vector<std::string>& columns_;
  const std::vector<ValueView>& values_;
};

}  // namespace

Status SqliteInsertRows(sqlite3* db, SqliteStatementOwner& owner, std::string_view table,
                        const std::vector<std::string>& columns, const std::vector<ValueView>& values,
                        std::size_t* refused) {
  return RowInserter(db, owner, table, columns, values).Insert(refused);
}

}  // namespace tolvs::payroll
