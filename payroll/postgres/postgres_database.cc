// The PostgreSQL backend, through libpq. The host's own queries are prepared once per connection and run
// with parameters, queued ones in a pipeline (postgres_write_session.h); the module's pass-through statements
// run on a second, read-only session, answered from rows read ahead for the loans being computed
// (postgres_loan_batches.h), as shapes read whole up to a bound (postgres_statement_shapes.h) or as their
// text read a row at a time (single-row mode), so a large result is never held whole. A host query inside a
// transaction reads its rows through a server-side cursor a batch at a time (postgres_fetch_cursor.h).
#include "payroll/postgres/postgres_database.h"

#include <libpq-fe.h>

#include <string>

#include "payroll/backend/literal_params.h"

namespace tolvs::payroll {
namespace {

using postgres::ParamTexts;
using postgres::ResultCursor;
using postgres::Trimmed;

}  // namespace

Status PostgresDatabase::Execute(std::string_view sql, const std::vector<Value>& params) {
  PGconn* conn = nullptr;
  TOLVS_RETURN_IF_ERROR(session_.Idle(&conn));
  std::unique_ptr<Cursor> rows;
  return QueryWhole(conn, sql, params, &rows, nullptr);
}

Status PostgresDatabase::ExecuteQueued(std::string_view sql, const std::vector<Value>& params,
                                       const std::string& context) {
  const std::string* name = nullptr;
  TOLVS_RETURN_IF_ERROR(session_.Prepared(sql, context, &name));
  return session_.Queue(*name, params, context);
}

Status PostgresDatabase::Query(std::string_view sql, const std::vector<Value>& params,
                               std::unique_ptr<Cursor>* rows) {
  PGconn* conn = nullptr;
  TOLVS_RETURN_IF_ERROR(session_.Idle(&conn));
  if (PQtransactionStatus(conn) != PQTRANS_INTRANS || !postgres::RunsAsCursor(sql))
    return QueryWhole(conn, sql, params, rows, nullptr);
  int count = 0;
  TOLVS_RETURN_IF_ERROR(choice_.AsCursor(sql) ? OpenCursor(conn, sql, params, rows, &count)
                                              : QueryWhole(conn, sql, params, rows, &count));
  choice_.Ran(sql, count);
  return Status::Ok();
}

Status PostgresDatabase::Begin(bool write) {
  PGconn* conn = nullptr;
  TOLVS_RETURN_IF_ERROR(session_.Idle(&conn));
  NextTransaction();
  TOLVS_RETURN_IF_ERROR(Simple(conn, "BEGIN"));
  if (!write) return Status::Ok();
  // One run at a time writes a period: wait a bounded time for another writer.
  TOLVS_RETURN_IF_ERROR(Simple(conn, "SET LOCAL lock_timeout = " + std::to_string(LockTimeoutMs())));
  const Status locked = Simple(conn, "LOCK TABLE TAB_N IN SHARE ROW EXCLUSIVE MODE");
  if (!locked.ok()) {
    Rollback();
    return Status::Error("the database is locked by another writer; gave up after " +
                         std::to_string(LockTimeoutMs()) + " ms (" + locked.message() + ")");
  }
  return Status::Ok();
}

Status PostgresDatabase::Commit() {
  PGconn* conn = nullptr;
  TOLVS_RETURN_IF_ERROR(session_.Idle(&conn));
  NextTransaction();  // whether it commits or not, the transaction and its cursors end here
  return Simple(conn, "COMMIT");
}

void PostgresDatabase::Rollback() {
  NextTransaction();
  PGconn* conn = session_.Forget();
  if (PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
}

Status PostgresDatabase::Simple(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  Status result = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? Status::Ok() : ErrorOf(r, conn);
  PQclear(r);
  return result;
}

// The rows of the host's query `sql` read whole, on the idle writing session `conn`; their count in
// *count, when asked.
Status PostgresDatabase::QueryWhole(PGconn* conn, std::string_view sql, const std::vector<Value>& params,
                                    std::unique_ptr<Cursor>* rows, int* count) {
  const std::string* name = nullptr;
  TOLVS_RETURN_IF_ERROR(session_.Prepared(sql, "", &name));
  const ParamTexts texts(params);
  PGresult* r = PQexecPrepared(conn, name->c_str(), texts.count(), texts.values(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    Status error = ErrorOf(r, conn);
    PQclear(r);
    return error;
  }
  if (count != nullptr) *count = PQntuples(r);
  *rows = std::make_unique<ResultCursor>(r);
  return Status::Ok();
}

namespace {

Status Connect(const std::string& uri, bool read_only, PGconn** out) {
  *out = nullptr;
  PGconn* conn = PQconnectdb(uri.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    Status error = Status::Error(Trimmed(PQerrorMessage(conn)));
    PQfinish(conn);
    return error;
  }
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // The quoting of FNSQLFMT doubles single quotes and leaves backslashes alone: that is only safe while
  // backslashes are ordinary characters in string literals.
  const char* conforming = PQparameterStatus(conn, "standard_conforming_strings");
  if (conforming == nullptr || std::string_view(conforming) != "on") {
    PQfinish(conn);
    return Status::Error(
        "the server has standard_conforming_strings off; the host needs it on to quote values safely");
  }
  // A cursor is planned for all its rows, as the same query read whole is: the same plan, the same order of
  // rows that sort as equal.
  std::string setup =
      "SET DateStyle = ISO; SET extra_float_digits = 3; SET application_name = 'tolvs'; "
      "SET cursor_tuple_fraction = 1";
  if (read_only) setup += "; SET default_transaction_read_only = on";
  const Status s = PostgresDatabase::Simple(conn, setup);
  if (!s.ok()) {
    PQfinish(conn);
    return s;
  }
  *out = conn;
  return Status::Ok();
}

}  // namespace

Status OpenPostgres(const std::string& uri, std::unique_ptr<Database>* db) {
  const std::string where = DescribeLocation(uri);
  PGconn* conn = nullptr;
  PGconn* reader = nullptr;
  TOLVS_RETURN_IF_ERROR(Connect(uri, false, &conn).Context(where));
  const Status s = Connect(uri, true, &reader).Context(where);
  if (!s.ok()) {
    PQfinish(conn);
    return s;
  }
  *db = std::make_unique<PostgresDatabase>(conn, reader);
  return Status::Ok();
}

}  // namespace tolvs::payroll
