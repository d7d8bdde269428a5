// The PostgreSQL backend's results: the server's messages, the host's placeholders in the server's form,
// values as COPY reads them, and the two kinds of cursor (a host query's rows held whole, a pass-through
// statement's rows one at a time).
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_RESULTS_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_RESULTS_H_

#include <libpq-fe.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"

namespace tolvs::payroll::postgres {

// A message of libpq without its line end and trailing spaces.
std::string Trimmed(const char* message);
// The server's one-line message of a failed result, or the connection's message when there is none.
std::string MessageOf(const PGresult* r, PGconn* conn);
// The host's `?` placeholders as PostgreSQL's $1, $2, ... (the host's own statements hold no `?` in text).
std::string Numbered(std::string_view sql);
// Appends `v` as a field of COPY's text format: \N for NULL, text with backslash, tab and line ends escaped.
// Text ends at a NUL byte, where a parameter's text ends for INSERT.
void AppendCopyValue(const ValueView& v, std::string* out);
// The line of a COPY's input (counted from 1) that the failed result `r` belongs to, read from the server's
// context of the message ("COPY msp, line 3, column saldo: ..."; the word for line may be translated); 0
// when it names none.
long CopyLineOf(const PGresult* r);
// A column of a result as the host reads it: integers and floating-point numbers as numbers, the rest as
// text.
ValueView ViewOf(const PGresult* result, int row, int column);
// Whether the values of type `type` print one way each (dates, integers, timestamps), so that two values
// that sort as equal print the same bytes and two that print apart are in one order under every plan.
bool PrintsOneWay(Oid type);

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

// Rows of a pass-through statement read whole, each a single-row result, taken over from the caller.
class HeldCursor : public Cursor {
 public:
  explicit HeldCursor(const std::vector<PGresult*>& rows) : rows_(rows.begin(), rows.end()) {}
  ~HeldCursor() override {
    PQclear(row_);
    for (PGresult* r : rows_) PQclear(r);
  }
  HeldCursor(const HeldCursor&) = delete;
  HeldCursor& operator=(const HeldCursor&) = delete;
  Status Next(bool* has_row) override {
    PQclear(row_);
    row_ = nullptr;
    *has_row = !rows_.empty();
    if (*has_row) {
      row_ = rows_.front();
      rows_.pop_front();
    }
    return Status::Ok();
  }
  int ColumnCount() const override { return row_ != nullptr ? PQnfields(row_) : 0; }
  std::string ColumnName(int column) const override { return row_ != nullptr ? PQfname(row_, column) : ""; }
  ValueView View(int column) const override { return ViewOf(row_, 0, column); }

 private:
  std::deque<PGresult*> rows_;  // those not yet read
  PGresult* row_ = nullptr;     // the current row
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

}  // namespace tolvs::payroll::postgres

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_RESULTS_H_
