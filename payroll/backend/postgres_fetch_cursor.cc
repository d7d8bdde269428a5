/*
 * Walks a query's rows through a server-side cursor, holding one batch in memory at a time. Next
 * steps row_ through batch_ and has the session fetch another when it runs out; View reads the row
 * Next last stopped on, so it needs a Next that gave one. The cursor goes back to the session at
 * the end of the rows, on a failed fetch or on destruction, whichever comes first.
 */
#include "payroll/backend/postgres_fetch_cursor.h"

#include <cctype>

#include "payroll/backend/postgres_results.h"

namespace tolvs::payroll::postgres {

bool RunsAsCursor(std::string_view sql) {
  std::size_t at = 0;
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
  constexpr std::string_view kSelect = "SELECT";
  // A character must follow the keyword, as it is read below: a bare "SELECT" is refused,
  // "SELECT*" passes.
  if (sql.size() - at <= kSelect.size()) return false;
  for (std::size_t i = 0; i < kSelect.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(sql[at + i])) != kSelect[i]) return false;
  const unsigned char after = static_cast<unsigned char>(sql[at + kSelect.size()]);
  return std::isspace(after) || after == '*' || after == '(';
}

std::string FetchStatement(const std::string& name) {
  return "FETCH FORWARD " + std::to_string(kRowsPerFetch) + " FROM " + name;
}

FetchCursor::~FetchCursor() {
  PQclear(batch_);
  Release(true);
}

Status FetchCursor::Next(bool* has_row) {
  *has_row = false;
  if (batch_ == nullptr) return Status::Ok();
  if (++row_ < PQntuples(batch_)) {
    *has_row = true;
    return Status::Ok();
  }
  // A short batch is the last: the cursor has nothing more to give.
  if (released_ || PQntuples(batch_) < kRowsPerFetch) {
    // Parked just past the last row, so that further calls find none again.
    row_ = PQntuples(batch_);
    Release(true);
    return Status::Ok();
  }
  PGresult* next = nullptr;
  const Status s = session_.FetchBatch(name_, &next);
  if (!s.ok()) {
    // The transaction is failed: the server takes no more statements of it, a CLOSE included.
    PQclear(batch_);
    batch_ = nullptr;
    Release(false);
    return s;
  }
  PQclear(batch_);
  batch_ = next;
  row_ = 0;
  *has_row = PQntuples(batch_) > 0;
  // When the rows exactly fill their batches, the end shows only as an empty batch.
  if (!*has_row) Release(true);
  return Status::Ok();
}

ValueView FetchCursor::View(int column) const { return ViewOf(batch_, row_, column); }

void FetchCursor::Release(bool open) {
  if (released_) return;
  // Set first, so that the destructor does not release again what Next released.
  released_ = true;
  session_.ReleaseCursor(name_, transaction_, open);
}

}  // namespace tolvs::payroll::postgres
