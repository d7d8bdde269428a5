// A host query's rows read through a server-side cursor, a batch at a time, inside the open transaction: a
// report over a large period holds one batch, not the period. The cursor sees the transaction's snapshot as
// it was when the query ran, and other statements of the session may run between its batches.
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_FETCH_CURSOR_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_FETCH_CURSOR_H_

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/postgres/postgres_write_session.h"

namespace tolvs::payroll::postgres {

// Rows fetched at a time. Small enough that a batch of the widest rows stays a few MB, large enough that the
// round trip per batch is a small part of reading it.
inline constexpr int kRowsPerFetch = 2000;

// Whether the host's statement `sql` is a plain query that a cursor can run: it starts with SELECT (a query
// starting with WITH may change rows, which a cursor refuses).
bool RunsAsCursor(std::string_view sql);

// Which of the host's queries inside a transaction run as a cursor. A cursor costs the server a plan and a
// portal each time, which a query a command runs once per loan over a few rows pays thousands of times; so
// a text runs as a cursor until its first kRunsToLearn runs have each given less than a batch, and read
// whole from then on (prepared once, one round trip); a text that gives a batch or more once, whole or as
// a cursor, runs as a cursor for good.
class CursorChoice {
 public:
  static constexpr int kRunsToLearn = 16;
  bool AsCursor(std::string_view sql) const;
  // A run of `sql` gave `rows` rows (as a cursor: those of its first batch).
  void Ran(std::string_view sql, int rows);

 private:
  struct Runs {
    int small = 0;  // runs of less than a batch, while fewer than kRunsToLearn
    bool large = false;
  };
  std::map<std::string, Runs, std::less<>> runs_;  // by text
};

// What a query reads, for a message: "the rows of <the table after its first FROM>", or "the rows of a
// query".
std::string RowsOf(std::string_view sql);

// "FETCH FORWARD <kRowsPerFetch> FROM <name>".
std::string FetchStatement(const std::string& name);

// On the idle session `conn`, in one pipeline: closes the cursors `closing`, declares `cursor` by the
// prepared statement `declare` with `params`, and fetches its first batch into *first. The first failure is
// the server's message.
Status DeclareAndFetch(PGconn* conn, const std::vector<std::string>& closing, const std::string& declare,
                       const ParamTexts& params, const std::string& cursor, PGresult** first);

// What a cursor asks of the session it was declared on.
class CursorSession {
 public:
  // The next batch of the cursor `name`, or the server's failure to read it.
  virtual Status FetchBatch(const std::string& name, PGresult** batch) = 0;
  // The cursor `name` of the transaction numbered `transaction` is no longer read; `open` when the server
  // still holds it (it is closed then, if that transaction is still the open one). Its name may be used
  // again.
  virtual void ReleaseCursor(const std::string& name, std::uint64_t transaction, bool open) = 0;

 protected:
  ~CursorSession() = default;
};

class FetchCursor : public Cursor {
 public:
  // `first` is the cursor's first batch, taken over.
  FetchCursor(CursorSession& session, std::string name, std::uint64_t transaction, PGresult* first,
              std::string_view sql)
      : session_(session), name_(std::move(name)), transaction_(transaction), batch_(first), sql_(sql) {}
  ~FetchCursor() override;
  FetchCursor(const FetchCursor&) = delete;
  FetchCursor& operator=(const FetchCursor&) = delete;

  // A batch that fails to come (the connection lost, a value the server cannot compute) fails here, as
  // "reading the rows of <the query's first table> (<rows> read): <the server's message>", and the cursor is
  // at its end: rows read before it are never taken for the whole result.
  Status Next(bool* has_row) override;
  int ColumnCount() const override { return batch_ != nullptr ? PQnfields(batch_) : 0; }
  std::string ColumnName(int column) const override {
    return batch_ != nullptr ? PQfname(batch_, column) : "";
  }
  ValueView View(int column) const override;

 private:
  // The server's cursor is done with: closed when still open there.
  void Release(bool open);

  CursorSession& session_;
  const std::string name_;
  const std::uint64_t transaction_;
  PGresult* batch_;  // the batch holding the current row; the last one read at the end
  int row_ = -1;     // in batch_
  bool released_ = false;
  const std::string sql_;  // for the message of a failure
  long read_ = 0;          // rows of the batches before batch_
};

}  // namespace tolvs::payroll::postgres

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_FETCH_CURSOR_H_
