// The PostgreSQL backend, through libpq. The host's own queries are prepared once per connection and run
// with parameters, queued ones in a pipeline (postgres_write_session.h); the module's pass-through statements
// run on a second, read-only session, answered from rows read ahead for the loans being computed
// (postgres_loan_batches.h), as shapes read whole up to a bound (postgres_statement_shapes.h) or as their
// text read a row at a time (single-row mode), so a large result is never held whole. A host query inside a
// transaction reads its rows through a server-side cursor a batch at a time (postgres_fetch_cursor.h).
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <map>

#include "payroll/backend/committed_reads.h"
#include "payroll/backend/database.h"
#include "payroll/backend/expected_loans.h"
#include "payroll/backend/literal_params.h"
#include "payroll/backend/text_collations.h"
#include "payroll/postgres/postgres_binary_copy.h"
#include "payroll/postgres/postgres_catalog.h"
#include "payroll/postgres/postgres_fetch_cursor.h"
#include "payroll/postgres/postgres_loan_batches.h"
#include "payroll/postgres/postgres_results.h"
#include "payroll/postgres/postgres_statement_shapes.h"
#include "payroll/postgres/postgres_write_session.h"

namespace tolvs::payroll {
namespace {

using postgres::AppendCopyValue;
using postgres::FetchCursor;
using postgres::HeldCursor;
using postgres::MessageOf;
using postgres::ParamTexts;
using postgres::ResultCursor;
using postgres::StreamCursor;
using postgres::Trimmed;
using postgres::WriteSession;

class PostgresDatabase : public Database,
                         public TextCollations,
                         public ExpectedLoans,
                         public CommittedReads,
                         private postgres::CursorSession {
 public:
  PostgresDatabase(PGconn* conn, PGconn* reader)
      : session_(conn), reader_(reader), shapes_(reader), batches_(reader) {}
  ~PostgresDatabase() override { PQfinish(reader_); }

  Status Execute(std::string_view sql, const std::vector<Value>& params) override {
    PGconn* conn = nullptr;
    TOLVS_RETURN_IF_ERROR(session_.Idle(&conn));
    std::unique_ptr<Cursor> rows;
    return QueryWhole(conn, sql, params, &rows, nullptr);
  }

  Status ExecuteQueued(std::string_view sql, const std::vector<Value>& params,
                       const std::string& context) override {
    const std::string* name = nullptr;
    TOLVS_RETURN_IF_ERROR(session_.Prepared(sql, context, &name));
    return session_.Queue(*name, params, context);
  }

  Status UpdateQueued(const RowUpdate& update, const std::vector<Value>& params,
                      const std::string& context) override {
    return session_.QueueUpdate(update, params, context);
  }

  Status UpdateColumnsQueued(const RowUpdate& update, const std::vector<Value>& params,
                             const std::vector<std::string>& contexts) override {
    return session_.QueueColumnsUpdate(update, params, contexts);
  }

  Status Flush() override {
    PGconn* conn = nullptr;
    return session_.Idle(&conn);
  }

  // Inside a transaction a query's rows stream through a cursor, but for texts run many times over a few
  // rows (CursorChoice); outside one (no cursor outlives its statement there) they are read whole.
  Status Query(std::string_view sql, const std::vector<Value>& params,
               std::unique_ptr<Cursor>* rows) override {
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

  Status PassThrough(std::string_view sql, std::unique_ptr<Cursor>* rows) override {
    // The extended protocol takes one statement only; the reading session refuses any change.
    const std::string text(sql);
    if (active_ != nullptr) active_->Detach();
    if (batches_.Answer(sql, rows)) return Status::Ok();
    if (shapes_.Send(sql)) {
      batches_.UsedSingleRowMode();
      std::vector<PGresult*> held;
      if (shapes_.Read(&held)) {
        *rows = std::make_unique<HeldCursor>(held);
        return Status::Ok();
      }
      // Run as it came: its rows in its own order, or its own failure.
    }
    if (!PQsendQueryParams(reader_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
      return Status::Error(MessageOf(nullptr, reader_));
    }
    PQsetSingleRowMode(reader_);
    batches_.UsedSingleRowMode();
    auto stream = std::make_unique<StreamCursor>(reader_, &active_);
    TOLVS_RETURN_IF_ERROR(stream->Start());
    *rows = std::move(stream);
    return Status::Ok();
  }

  // One COPY of these rows alone, so that the line the server names in a refusal is one of theirs.
  Status BulkInsert(std::string_view table, const std::vector<std::string>& columns,
                    const std::vector<ValueView>& values) override {
    std::string sql, data;
    TOLVS_RETURN_IF_ERROR(CopyOf(table, columns, values, &sql, &data));
    if (values.empty()) return Flush();
    TOLVS_RETURN_IF_ERROR(session_.Copy(sql, data, values.size() / columns.size(), ""));
    return Flush();
  }

  // Held with the rows queued before for the same table, and copied with them (WriteSession::CopyQueued):
  // in binary format where every column and value allows it, so that the server parses no text.
  Status BulkInsertQueued(std::string_view table, const std::vector<std::string>& columns,
                          const std::vector<ValueView>& values, const RowContexts& contexts) override {
    if (values.empty()) return Status::Ok();
    const std::vector<postgres::BinaryColumn>* binary = nullptr;
    TOLVS_RETURN_IF_ERROR(BinaryColumns(table, columns, &binary));
    copy_data_.clear();
    if (!binary->empty() && postgres::AppendBinaryRows(values, *binary, &copy_data_)) {
      std::string sql = "COPY " + std::string(table) + " (";
      for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
      sql += ") FROM STDIN (FORMAT binary)";
      return session_.CopyQueued(table, sql, copy_data_, values.size() / columns.size(), contexts, true);
    }
    std::string sql;
    TOLVS_RETURN_IF_ERROR(CopyOf(table, columns, values, &sql, &copy_data_));
    return session_.CopyQueued(table, sql, copy_data_, values.size() / columns.size(), contexts, false);
  }

  // One COPY of every row; the line the server names in a refusal is the row's.
  Status InsertNamedRows(std::string_view table, const std::vector<std::string>& columns,
                         const std::vector<ValueView>& values, const RowNamer& name_row) override {
    const Status s = BulkInsert(table, columns, values);
    if (s.ok()) return s;
    const long line = session_.failed_copy_line();
    const std::size_t rows = columns.empty() ? 0 : values.size() / columns.size();
    // Made anew, so that the caller's context applies: the failure is this call's own, not an earlier
    // write's.
    if (line < 1 || static_cast<std::size_t>(line) > rows) return Status::Error(s.message());
    return Status::Error(name_row(static_cast<std::size_t>(line) - 1) + ": " + s.message());
  }

  Status Begin(bool write) override {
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
  Status Commit() override {
    PGconn* conn = nullptr;
    TOLVS_RETURN_IF_ERROR(session_.Idle(&conn));
    NextTransaction();  // whether it commits or not, the transaction and its cursors end here
    return Simple(conn, "COMMIT");
  }
  void Rollback() override {
    NextTransaction();
    PGconn* conn = session_.Forget();
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
  }

  Status TableColumns(std::string_view table, std::vector<std::string>* columns) override {
    return postgres::TableColumns(*this, table, columns);
  }
  Status ColumnsNotInByteOrder(std::string_view table, const std::vector<std::string>& columns,
                               std::vector<std::pair<std::string, std::string>>* unordered) override {
    return postgres::ColumnsNotInByteOrder(*this, table, columns, unordered);
  }
  Status HoldsTables(bool* any) override { return postgres::HoldsTables(*this, any); }
  TextCollations* text_collations() override { return this; }
  ExpectedLoans* expected_loans() override { return this; }
  CommittedReads* committed_reads() override { return this; }

  // On the reading session, each query prepared once; answered from the rows of the same query sent ahead
  // when they came.
  Status QueryCommitted(std::string_view sql, const std::vector<Value>& params,
                        std::unique_ptr<Cursor>* rows) override {
    if (active_ != nullptr) active_->Detach();
    batches_.Settle();
    const std::string* name = nullptr;
    TOLVS_RETURN_IF_ERROR(CommittedStatement(sql, &name));
    std::vector<std::string> texts;
    PGresult* ahead = TextsOf(params, &texts) ? batches_.TakeAhead(*name, texts) : batches_.TakeAhead("", {});
    if (ahead != nullptr) {
      *rows = std::make_unique<ResultCursor>(ahead);
      return Status::Ok();
    }
    const ParamTexts values(params);
    PGresult* r =
        PQexecPrepared(reader_, name->c_str(), values.count(), values.values(), nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      Status error = ErrorOf(r, reader_);
      PQclear(r);
      return error;
    }
    *rows = std::make_unique<ResultCursor>(r);
    return Status::Ok();
  }
  // Sent after the batch queries of the next loans told (ExpectLoans), in their pipeline; not while the
  // module's statements run as given, so that such a run reads everything as it comes.
  void QueryCommittedAhead(std::string_view sql, const std::vector<Value>& params) override {
    if (StatementsAsGiven()) return;
    if (active_ != nullptr) active_->Detach();
    batches_.Settle();
    const std::string* name = nullptr;
    std::vector<std::string> texts;
    if (!TextsOf(params, &texts) || !CommittedStatement(sql, &name).ok()) return;
    batches_.QueueAhead(*name, std::move(texts));
  }
  void ExpectLoans(std::vector<ExpectedLoan> loans) override {
    // The batch queries are sent at once, on a session with nothing else running.
    if (active_ != nullptr) active_->Detach();
    batches_.Expect(std::move(loans));
  }
  long queries_answered_ahead() const override { return batches_.answered_ahead(); }
  long statements_answered() const override { return batches_.answered(); }
  long batches_read() const override { return batches_.batches(); }

  std::string_view Backend() const override { return "postgresql"; }

  static Status Simple(PGconn* conn, const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    Status result = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? Status::Ok() : ErrorOf(r, conn);
    PQclear(r);
    return result;
  }

 private:
  static Status ErrorOf(const PGresult* r, PGconn* conn) { return Status::Error(MessageOf(r, conn)); }

  // The name of QueryCommitted's statement `sql` on the settled reading session, preparing it the first time.
  Status CommittedStatement(std::string_view sql, const std::string** name) {
    auto found = committed_.find(sql);
    if (found == committed_.end()) {
      const std::string made = "tolvs_committed_" + std::to_string(committed_.size() + 1);
      PGresult* p = PQprepare(reader_, made.c_str(), postgres::Numbered(sql).c_str(), 0, nullptr);
      const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
      Status error = ok ? Status::Ok() : ErrorOf(p, reader_);
      PQclear(p);
      TOLVS_RETURN_IF_ERROR(error);
      found = committed_.emplace(std::string(sql), made).first;
    }
    *name = &found->second;
    return Status::Ok();
  }

  // The parameters' texts, as ParamTexts sends them; false when one is NULL (such a query is not sent ahead).
  static bool TextsOf(const std::vector<Value>& params, std::vector<std::string>* texts) {
    texts->clear();
    for (const Value& v : params) {
      if (v.is_null()) return false;
      texts->push_back(v.AsText());
    }
    return true;
  }

  // The rows of the host's query `sql` read whole, on the idle writing session `conn`; their count in
  // *count, when asked.
  Status QueryWhole(PGconn* conn, std::string_view sql, const std::vector<Value>& params,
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

  // Declares a cursor for `sql` on the idle writing session `conn`, inside its transaction, and reads its
  // first batch in the same round trip, with the cursors left before their end closed first: a query of a
  // few rows costs one round trip, and one that fails at once fails here. The rows of the first batch in
  // *count.
  Status OpenCursor(PGconn* conn, std::string_view sql, const std::vector<Value>& params,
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
  void NextTransaction() {
    ++transaction_;
    for (std::string& closed : closing_) free_cursors_.push_back(std::move(closed));
    closing_.clear();
  }

  Status FetchBatch(const std::string& name, PGresult** batch) override {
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

  void ReleaseCursor(const std::string& name, std::uint64_t transaction, bool open) override {
    // A cursor still open is closed with the next cursor's DECLARE, in its round trip; one of a transaction
    // that has ended is gone with it.
    if (open && transaction == transaction_) {
      closing_.push_back(name);
    } else {
      free_cursors_.push_back(name);
    }
  }

  // The binary form of each of `columns` of `table`, looked up once; empty when one has none (or the table
  // is not found), so that its rows go in text format.
  Status BinaryColumns(std::string_view table, const std::vector<std::string>& columns,
                       const std::vector<postgres::BinaryColumn>** out) {
    std::string key(table);
    for (const std::string& c : columns) key += '\0' + c;
    auto found = binary_columns_.find(key);
    if (found == binary_columns_.end()) {
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(
          Query("SELECT lower(attname), atttypid FROM pg_attribute WHERE attrelid = "
                "to_regclass(?) AND attnum > 0 AND NOT attisdropped",
                {Value::Of(std::string(table))}, &rows));
      std::map<std::string, postgres::BinaryColumn> by_name;
      bool has_row = false;
      while (true) {
        TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
        if (!has_row) break;
        const std::string type = rows->Get(1).AsText();
        Oid oid = 0;
        std::from_chars(type.data(), type.data() + type.size(), oid);
        by_name[rows->Get(0).AsText()] = postgres::BinaryColumnOf(oid);
      }
      std::vector<postgres::BinaryColumn> binary;
      for (const std::string& c : columns) {
        std::string lower = c;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        const auto column = by_name.find(lower);
        if (column == by_name.end() || column->second == postgres::BinaryColumn::kNone) {
          binary.clear();
          break;
        }
        binary.push_back(column->second);
      }
      found = binary_columns_.emplace(std::move(key), std::move(binary)).first;
    }
    *out = &found->second;
    return Status::Ok();
  }

  // COPY ... FROM STDIN in text format: one line a row, values apart by tabs, each written as the INSERT
  // statements' parameters are (so the server reads the same numbers), with backslash escapes.
  static Status CopyOf(std::string_view table, const std::vector<std::string>& columns,
                       const std::vector<ValueView>& values, std::string* sql, std::string* data) {
    const std::size_t width = columns.size();
    if (width == 0 || values.size() % width != 0) return Status::Error("rows of the wrong width to insert");
    *sql = "COPY " + std::string(table) + " (";
    for (std::size_t i = 0; i < width; ++i) *sql += (i ? ", " : "") + columns[i];
    *sql += ") FROM STDIN";
    data->clear();
    data->reserve(values.size() * 12);
    for (std::size_t i = 0; i < values.size(); ++i) {
      AppendCopyValue(values[i], data);
      *data += (i + 1) % width == 0 ? '\n' : '\t';
    }
    return Status::Ok();
  }

  WriteSession session_;  // the connection that writes, and reads the host's own queries
  PGconn* reader_;
  PostgresStatementShapes shapes_;  // the module's statements as shapes, on the reading session
  PostgresLoanBatches batches_;     // the module's LIB and DCPT statements read ahead, on the reading session
  StreamCursor* active_ = nullptr;  // the pass-through statement the reading session is streaming
  std::map<std::string, std::string, std::less<>> committed_;  // QueryCommitted's statements, by text
  std::uint64_t transaction_ = 0;          // counts the transactions begun and ended, for their cursors
  std::vector<std::string> free_cursors_;  // names of cursors not in use
  std::vector<std::string> closing_;       // of cursors left open in this transaction, to close
  postgres::CursorChoice choice_;          // which queries run as cursors
  long cursors_made_ = 0;
  std::string copy_data_;  // the lines of the rows queued last, kept for its room
  std::map<std::string, std::vector<postgres::BinaryColumn>> binary_columns_;  // by table and columns
};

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
