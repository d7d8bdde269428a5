// The host's queries inside a transaction read through server-side cursors on the writing session: their
// names used again, and the cursors left open closed with the next one's DECLARE.
#include "payroll/postgres/postgres_database.h"

namespace tolvs::payroll {
namespace {

using postgres::FetchCursor;
using postgres::ParamTexts;

}  // namespace

// Declares a cursor for `sql` on the idle writing session `conn`, inside its transaction, and reads its
// first batch in the same round trip, with the cursors left before their end closed first: a query of a
// few rows costs one round trip, and one that fails at once fails here. The rows of the first batch in
// *count.
Status PostgresDatabase::OpenCursor(PGconn* conn, std::string_view sql, const std::vector<Value>& params,
                                    std::unique_ptr<Cursor>* rows, int* count) {
  std::string cursor;
  if (free_cursors_.empty()) {
    cursor = "tolvs_cursor_" + std::to_string(++cursors_made_);
  } else {
    cursor = std::move(free_cursors_.back());
    free_cursors_.pop_back();
  }
  // Prepared once per text and cursor name; names are used again, so the statements stay few.
  const std::string* declare = nullptr;
  const Status prepared =
      session_.Prepared("DECLARE " + cursor + " NO SCROLL CURSOR FOR " + std::string(sql), "", &declare);
  if (!prepared.ok()) {
    free_cursors_.push_back(std::move(cursor));
    return prepared;
  }
  PGresult* first = nullptr;
  const Status s = postgres::DeclareAndFetch(conn, closing_, *declare, ParamTexts(params), cursor, &first);
  // Closed, or gone with the failed transaction.
  for (std::string& closed : closing_) free_cursors_.push_back(std::move(closed));
  closing_.clear();
  if (!s.ok()) {
    free_cursors_.push_back(std::move(cursor));
    return s;
  }
  *count = PQntuples(first);
  postgres::CursorSession& session = *this;
  *rows = std::make_unique<FetchCursor>(session, std::move(cursor), transaction_, first, sql);
  return Status::Ok();
}

// A transaction begins or ends: its cursors end with it.
void PostgresDatabase::NextTransaction() {
  ++transaction_;
  for (std::string& closed : closing_) free_cursors_.push_back(std::move(closed));
  closing_.clear();
}

Status PostgresDatabase::FetchBatch(const std::string& name, PGresult** batch) {
  PGconn* conn = nullptr;
  TOLVS_RETURN_IF_ERROR(session_.Idle(&conn));
  PGresult* r = PQexec(conn, postgres::FetchStatement(name).c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    Status error = ErrorOf(r, conn);
    PQclear(r);
    return error;
  }
  *batch = r;
  return Status::Ok();
}

void PostgresDatabase::ReleaseCursor(const std::string& name, std::uint64_t transaction, bool open) {
  // A cursor still open is closed with the next cursor's DECLARE, in its round trip; one of a transaction
  // that has ended is gone with it.
  if (open && transaction == transaction_) {
    closing_.push_back(name);
  } else {
    free_cursors_.push_back(name);
  }
}

}  // namespace tolvs::payroll
