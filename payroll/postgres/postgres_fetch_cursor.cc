/*
 * Reads a query's rows through a server-side cursor, a batch at a time, and picks the queries
 * worth one: first by their text, then by how many rows earlier runs gave. Declaring a cursor and
 * fetching its first batch share one pipeline. FetchCursor then walks the batch in hand, asks its
 * session for the next when a full one is used up, and gives the cursor's name back once, so the
 * session must outlive it.
 */
#include "payroll/postgres/postgres_fetch_cursor.h"

#include <cctype>

#include "payroll/postgres/postgres_results.h"

namespace tolvs::payroll::postgres {

bool RunsAsCursor(std::string_view sql) {
  std::size_t at = 0;
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
  constexpr std::string_view kSelect = "SELECT";
  // At least one character has to follow the word, which keeps the read of it below in range.
  if (sql.size() - at <= kSelect.size()) return false;
  for (std::size_t i = 0; i < kSelect.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(sql[at + i])) != kSelect[i]) return false;
  const unsigned char after = static_cast<unsigned char>(sql[at + kSelect.size()]);
  // "SELECT*" and "SELECT(1)" pass and "SELECTED" does not; a text that opens with WITH is refused
  // above.
  return std::isspace(after) || after == '*' || after == '(';
}

// A text not run before gets a cursor, as its size is unknown. Only kRunsToLearn small runs with
// no large one among them turn it to being read whole, and a single large run later turns it back
// for good.
bool CursorChoice::AsCursor(std::string_view sql) const {
  const auto found = runs_.find(sql);
  return found == runs_.end() || found->second.large || found->second.small < kRunsToLearn;
}

void CursorChoice::Ran(std::string_view sql, int rows) {
  auto found = runs_.find(sql);
  if (found == runs_.end()) found = runs_.emplace(std::string(sql), Runs{}).first;
  Runs& runs = found->second;
  // For a cursor, rows is the first batch's count alone, so a full batch has to count as large:
  // more may follow.
  if (rows >= kRowsPerFetch) {
    runs.large = true;
  } else if (runs.small < kRunsToLearn) {
    ++runs.small;
  }
}

// Names a query in error messages by the word after its first whole-word FROM: "SELECT A FROM
// TAB_N" gives "the rows of TAB_N". Before a subquery's parenthesis there is no word, and the
// general text is used.
std::string RowsOf(std::string_view sql) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = 0; at + 4 <= sql.size(); ++at) {
    if ((at > 0 && word(sql[at - 1])) || (at + 4 < sql.size() && word(sql[at + 4]))) continue;
    bool from = true;
    for (std::size_t i = 0; i < 4; ++i)
      from = from && std::toupper(static_cast<unsigned char>(sql[at + i])) == "FROM"[i];
    if (!from) continue;
    std::size_t start = at + 4;
    while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
    std::size_t end = start;
    while (end < sql.size() && word(sql[end])) ++end;
    if (end > start) return "the rows of " + std::string(sql.substr(start, end - start));
    break;
  }
  return "the rows of a query";
}

std::string FetchStatement(const std::string& name) {
  return "FETCH FORWARD " + std::to_string(kRowsPerFetch) + " FROM " + name;
}

// Here declare is the name of a prepared statement, not SQL. On Ok the caller owns *first; on
// failure it is null.
Status DeclareAndFetch(PGconn* conn, const std::vector<std::string>& closing, const std::string& declare,
                       const ParamTexts& params, const std::string& cursor, PGresult** first) {
  *first = nullptr;
  const std::string fetch = FetchStatement(cursor);
  std::size_t sent = 0;
  bool sending = PQenterPipelineMode(conn) == 1;
  for (std::size_t i = 0; sending && i < closing.size(); ++i, ++sent) {
    sending = PQsendQueryParams(conn, ("CLOSE " + closing[i]).c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                0) == 1;
  }
  if (sending) {
    sending =
        PQsendQueryPrepared(conn, declare.c_str(), params.count(), params.values(), nullptr, nullptr, 0) == 1;
    if (sending) ++sent;
  }
  if (sending) {
    sending = PQsendQueryParams(conn, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    if (sending) ++sent;
  }
  Status failure;
  if (!sending) failure = Status::Error(MessageOf(nullptr, conn));
  // Ended by the sync whatever was sent, so that the session leaves the pipeline with nothing pending.
  const bool synced = PQpipelineSync(conn) == 1;
  if (!synced && failure.ok()) failure = Status::Error(MessageOf(nullptr, conn));
  // Each statement's results end with a null result; the pipeline's with its sync.
  for (std::size_t i = 0; synced && i < sent; ++i) {
    while (PGresult* r = PQgetResult(conn)) {
      const ExecStatusType status = PQresultStatus(r);
      // The batch is the last statement's result, and only if all were sent: with two cursors to
      // close, four are sent and it comes at i = 3.
      const bool fetched = i + 1 == sent && sent == closing.size() + 2 && status == PGRES_TUPLES_OK;
      if (fetched && *first == nullptr) {
        *first = r;
        continue;
      }
      // After a failure the server skips the rest of the pipeline, reported as aborted.
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_ABORTED &&
          failure.ok())
        failure = Status::Error(MessageOf(r, conn));
      PQclear(r);
    }
    if (PQstatus(conn) == CONNECTION_BAD) break;
  }
  // The sync has a result of its own, which must be taken before libpq agrees to leave pipeline
  // mode.
  bool ended = false;
  while (synced && PQstatus(conn) != CONNECTION_BAD) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) break;
    ended = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (ended) break;
  }
  PQexitPipelineMode(conn);
  // A lost connection can end the loops with no error noted, so a missing sync or batch is a
  // failure too.
  if (failure.ok() && (!ended || *first == nullptr)) failure = Status::Error(MessageOf(nullptr, conn));
  if (!failure.ok()) {
    PQclear(*first);
    *first = nullptr;
  }
  return failure;
}

FetchCursor::~FetchCursor() {
  PQclear(batch_);
  Release(true);
}

Status FetchCursor::Next(bool* has_row) {
  *has_row = false;
  // After a failed fetch there is no batch, and further calls report the end, not the error again.
  if (batch_ == nullptr) return Status::Ok();
  if (++row_ < PQntuples(batch_)) {
    *has_row = true;
    return Status::Ok();
  }
  // A short batch is the last: the cursor has nothing more to give.
  if (released_ || PQntuples(batch_) < kRowsPerFetch) {
    row_ = PQntuples(batch_);
    Release(true);
    return Status::Ok();
  }
  PGresult* next = nullptr;
  read_ += PQntuples(batch_);
  const Status s = session_.FetchBatch(name_, &next);
  if (!s.ok()) {
    // The transaction is failed: the server takes no more statements of it, a CLOSE included.
    PQclear(batch_);
    batch_ = nullptr;
    Release(false);
    return Status::Error("reading " + RowsOf(sql_) + " (" + std::to_string(read_) + " read): " + s.message());
  }
  PQclear(batch_);
  batch_ = next;
  row_ = 0;
  *has_row = PQntuples(batch_) > 0;
  // When the row count is an exact multiple of kRowsPerFetch, the end shows only as an empty
  // batch.
  if (!*has_row) Release(true);
  return Status::Ok();
}

ValueView FetchCursor::View(int column) const { return ViewOf(batch_, row_, column); }

// Whichever comes first, the end, a failure or the destructor, releases the cursor; later calls do
// nothing.
void FetchCursor::Release(bool open) {
  if (released_) return;
  released_ = true;
  session_.ReleaseCursor(name_, transaction_, open);
}

}  // namespace tolvs::payroll::postgres
