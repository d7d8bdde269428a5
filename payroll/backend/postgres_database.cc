// The PostgreSQL backend, through libpq. The host's own queries are prepared once per connection and run
// with parameters; the module's pass-through statements run on a second, read-only session and are read a row
// at a time (single-row mode), so a large result is never held whole.
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <deque>
#include <map>

#include "payroll/backend/database.h"

namespace tolvs::payroll {
namespace {

// Type OIDs of pg_type that the host reads as numbers.
constexpr Oid kInt2 = 21, kInt4 = 23, kInt8 = 20, kFloat4 = 700, kFloat8 = 701;

std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The server's one-line message of a failed result, or the connection's message when there is none.
std::string MessageOf(const PGresult* r, PGconn* conn) {
  const char* primary = r != nullptr ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = Trimmed(primary != nullptr ? primary : (r != nullptr ? PQresultErrorMessage(r) : nullptr));
  if (message.empty()) message = Trimmed(PQerrorMessage(conn));
  if (PQstatus(conn) == CONNECTION_BAD) message = "the connection to the database server was lost (" + message + ")";
  return message;
}

// The host's `?` placeholders as PostgreSQL's $1, $2, ... (the host's own statements hold no `?` in text).
std::string Numbered(std::string_view sql) {
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

ValueView ViewOf(const PGresult* result, int row, int column) {
  ValueView v;
  if (PQgetisnull(result, row, column)) return v;
  const char* text = PQgetvalue(result, row, column);
  const std::size_t size = static_cast<std::size_t>(PQgetlength(result, row, column));
  const Oid type = PQftype(result, column);
  if (type == kInt2 || type == kInt4 || type == kInt8) {
    v.kind = Value::Kind::Integer;
    std::from_chars(text, text + size, v.integer);
  } else if (type == kFloat4 || type == kFloat8) {
    v.kind = Value::Kind::Real;
    v.real = std::strtod(text, nullptr);  // also reads "Infinity" and "NaN", which the field readers refuse
  } else {
    v.kind = Value::Kind::Text;
    v.text = std::string_view(text, size);
  }
  return v;
}

// Rows of a host query, held whole (the host's own queries are small).
class ResultCursor : public Cursor {
 public:
  explicit ResultCursor(PGresult* result) : result_(result) {}
  ~ResultCursor() override { PQclear(result_); }
  Status Next(bool* has_row) override {
    *has_row = ++row_ < PQntuples(result_);
    return Status::Ok();
  }
  int ColumnCount() const override { return PQnfields(result_); }
  std::string ColumnName(int column) const override { return PQfname(result_, column); }
  ValueView View(int column) const override { return ViewOf(result_, row_, column); }

 private:
  PGresult* result_;
  int row_ = -1;
};

// Rows of a pass-through statement, one at a time in single-row mode. The session runs one statement at a
// time: when another is handed over while rows are left, they are read ahead into memory (Detach).
class StreamCursor : public Cursor {
 public:
  StreamCursor(PGconn* conn, StreamCursor** active) : conn_(conn), active_(active) { *active_ = this; }
  ~StreamCursor() override {
    PQclear(row_);
    for (PGresult* r : ahead_) PQclear(r);
    if (*active_ == this) {
      // Drain what is left, so the session can take the next statement.
      while (PGresult* r = PQgetResult(conn_)) PQclear(r);
      *active_ = nullptr;
    }
  }
  // Takes the statement's first result: a failed statement fails here, at its hand-over, as on SQLite.
  Status Start() {
    PGresult* r = PQgetResult(conn_);
    const ExecStatusType status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
      ahead_.push_back(r);
      return Status::Ok();
    }
    Status error = Status::Error(MessageOf(r, conn_));
    PQclear(r);
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    *active_ = nullptr;
    done_ = true;
    return error;
  }
  // Reads the rest of the rows ahead, freeing the session.
  void Detach() {
    while (PGresult* r = PQgetResult(conn_)) ahead_.push_back(r);
    *active_ = nullptr;
  }
  Status Next(bool* has_row) override {
    *has_row = false;
    PQclear(row_);
    row_ = nullptr;
    if (done_) return Status::Ok();
    PGresult* r = nullptr;
    if (!ahead_.empty()) {
      r = ahead_.front();
      ahead_.pop_front();
    } else if (*active_ == this) {
      r = PQgetResult(conn_);
    }
    if (r != nullptr && PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      row_ = r;
      *has_row = true;
      return Status::Ok();
    }
    done_ = true;
    Status status;
    if (r == nullptr) {
      status = Status::Error(MessageOf(nullptr, conn_));
    } else if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      status = Status::Error(MessageOf(r, conn_));
    }
    PQclear(r);
    if (*active_ == this) {
      while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
      *active_ = nullptr;
    }
    for (PGresult* rest : ahead_) PQclear(rest);
    ahead_.clear();
    return status;
  }
  int ColumnCount() const override { return row_ != nullptr ? PQnfields(row_) : 0; }
  std::string ColumnName(int column) const override { return row_ != nullptr ? PQfname(row_, column) : ""; }
  ValueView View(int column) const override { return ViewOf(row_, 0, column); }

 private:
  PGconn* conn_;
  StreamCursor** active_;
  PGresult* row_ = nullptr;
  std::deque<PGresult*> ahead_;
  bool done_ = false;
};

class PostgresDatabase : public Database {
 public:
  PostgresDatabase(PGconn* conn, PGconn* reader) : conn_(conn), reader_(reader) {}
  ~PostgresDatabase() override {
    PQfinish(reader_);
    PQfinish(conn_);
  }

  Status Execute(std::string_view sql, const std::vector<Value>& params) override {
    std::unique_ptr<Cursor> rows;
    return Query(sql, params, &rows);
  }

  Status Query(std::string_view sql, const std::vector<Value>& params, std::unique_ptr<Cursor>* rows) override {
    std::string key(sql);
    auto prepared = prepared_.find(key);
    if (prepared == prepared_.end()) {
      const std::string name = "tolvs_" + std::to_string(prepared_.size() + 1);
      PGresult* r = PQprepare(conn_, name.c_str(), Numbered(sql).c_str(), 0, nullptr);
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      Status error = ok ? Status::Ok() : ErrorOf(r);
      PQclear(r);
      if (!ok) return error;
      prepared = prepared_.emplace(key, name).first;
    }
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].is_null()) continue;
      texts[i] = params[i].AsText();
      values[i] = texts[i].c_str();
    }
    PGresult* r = PQexecPrepared(conn_, prepared->second.c_str(), static_cast<int>(params.size()), values.data(),
                                 nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      Status error = ErrorOf(r);
      PQclear(r);
      return error;
    }
    *rows = std::make_unique<ResultCursor>(r);
    return Status::Ok();
  }

  Status PassThrough(std::string_view sql, std::unique_ptr<Cursor>* rows) override {
    // The extended protocol takes one statement only; the reading session refuses any change.
    const std::string text(sql);
    if (active_ != nullptr) active_->Detach();
    if (!PQsendQueryParams(reader_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
      return Status::Error(MessageOf(nullptr, reader_));
    }
    PQsetSingleRowMode(reader_);
    auto stream = std::make_unique<StreamCursor>(reader_, &active_);
    TOLVS_RETURN_IF_ERROR(stream->Start());
    *rows = std::move(stream);
    return Status::Ok();
  }

  Status Begin(bool write) override {
    TOLVS_RETURN_IF_ERROR(Simple(conn_, "BEGIN"));
    if (!write) return Status::Ok();
    // One run at a time writes a period: wait a bounded time for another writer.
    TOLVS_RETURN_IF_ERROR(Simple(conn_, "SET LOCAL lock_timeout = " + std::to_string(LockTimeoutMs())));
    const Status locked = Simple(conn_, "LOCK TABLE TAB_N IN SHARE ROW EXCLUSIVE MODE");
    if (!locked.ok()) {
      Rollback();
      return Status::Error("the database is locked by another writer; gave up after " +
                           std::to_string(LockTimeoutMs()) + " ms (" + locked.message() + ")");
    }
    return Status::Ok();
  }
  Status Commit() override { return Simple(conn_, "COMMIT"); }
  void Rollback() override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
  }

  Status TableColumns(std::string_view table, std::vector<std::string>* columns) override {
    columns->clear();
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(Query("SELECT upper(column_name) FROM information_schema.columns WHERE table_schema = "
                                "current_schema() AND table_name = lower(?)",
                                {Value::Of(table)}, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      columns->push_back(rows->Get(0).AsText());
    }
  }

  Status HoldsTables(bool* any) override {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(Query(
        "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()", {}, &rows));
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    *any = has_row && rows->Get(0).integer > 0;
    return Status::Ok();
  }

  std::string_view Backend() const override { return "postgresql"; }

  static Status Simple(PGconn* conn, const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    Status result = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? Status::Ok() : ErrorOf(r, conn);
    PQclear(r);
    return result;
  }

 private:
  Status ErrorOf(const PGresult* r) const { return ErrorOf(r, conn_); }
  static Status ErrorOf(const PGresult* r, PGconn* conn) {
    return Status::Error(MessageOf(r, conn));
  }

  PGconn* conn_;
  PGconn* reader_;
  StreamCursor* active_ = nullptr;  // the pass-through statement the reading session is streaming
  std::map<std::string, std::string, std::less<>> prepared_;
};

Status Connect(const std::string& uri, bool read_only, PGconn** out) {
  *out = nullptr;
  PGconn* conn = PQconnectdb(uri.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    Status error = Status::Error(Trimmed(PQerrorMessage(conn)));
    PQfinish(conn);
    return error;
  }
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  // The quoting of FNSQLFMT doubles single quotes and leaves backslashes alone: that is only safe while
  // backslashes are ordinary characters in string literals.
  const char* conforming = PQparameterStatus(conn, "standard_conforming_strings");
  if (conforming == nullptr || std::string_view(conforming) != "on") {
    PQfinish(conn);
    return Status::Error("the server has standard_conforming_strings off; the host needs it on to quote values safely");
  }
  std::string setup = "SET DateStyle = ISO; SET extra_float_digits = 3; SET application_name = 'tolvs'";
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
