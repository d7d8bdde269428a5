#include "bench/bench_floor.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <string_view>
#include <unordered_map>

#include "bench/bench_process.h"
#include "payroll/backend/literal_params.h"
#include "payroll/backend/plan_free_rows.h"

namespace tolvs::bench {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts a failure into *r, keeping the first one's message, its first line only.
void CountFailure(std::string_view message, FloorResult* r) {
  if (r->failed++ > 0) return;
  message = message.substr(0, message.find('\n'));
  r->first_error = message.empty() ? "(no message)" : message;
}

// Steps `stmt` to its end; false when it fails or is none (the text held no statement).
bool StepAll(sqlite3_stmt* stmt) {
  if (stmt == nullptr) return false;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

// The prepared statement of `shape`, prepared the first time it is asked for; nullptr when it does not
// prepare or does not take `params` parameters, so that its statements run as their text, as the host's do.
sqlite3_stmt* SqliteShape(sqlite3* db, const std::string& shape, std::size_t params,
                          std::unordered_map<std::string, sqlite3_stmt*>* shapes) {
  auto [at, added] = shapes->try_emplace(shape, nullptr);
  if (added) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, shape.data(), static_cast<int>(shape.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) == SQLITE_OK &&
        stmt != nullptr && sqlite3_bind_parameter_count(stmt) == static_cast<int>(params)) {
      at->second = stmt;
    } else {
      sqlite3_finalize(stmt);
    }
  }
  return at->second;
}

FloorResult SqliteFloor(const std::string& path, const std::vector<std::string>& sql, FloorKind kind) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    Fail("floor: cannot open " + path + ": " + sqlite3_errmsg(db));
  // The host's page cache (sqlite_database.cc): a larger payroll does not fit the default one.
  sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
  FloorResult r;
  std::unordered_map<std::string, sqlite3_stmt*> shapes;  // nullptr: runs as its statements' text
  std::string shape;
  std::vector<std::string> literals;
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const std::string& text : sql) {
    sqlite3_stmt* stmt = nullptr;
    if (kind == FloorKind::Bound && payroll::ParameterizeLiterals(text, "?", &shape, &literals))
      stmt = SqliteShape(db, shape, literals.size(), &shapes);
    bool ok = true;
    if (stmt != nullptr) {
      // The literals outlive the statement's run: reset before they change.
      for (std::size_t i = 0; i < literals.size(); ++i) {
        ok = ok && sqlite3_bind_text(stmt, static_cast<int>(i + 1), literals[i].data(),
                                     static_cast<int>(literals[i].size()), SQLITE_STATIC) == SQLITE_OK;
      }
      ok = ok && StepAll(stmt);
      if (!ok) CountFailure(sqlite3_errmsg(db), &r);
      sqlite3_reset(stmt);
      continue;
    }
    ok = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr) == SQLITE_OK &&
         StepAll(stmt);
    if (!ok)
      CountFailure(stmt == nullptr && sqlite3_errcode(db) == SQLITE_OK ? "no statement in the text"
                                                                       : sqlite3_errmsg(db),
                   &r);
    sqlite3_finalize(stmt);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.seconds = SecondsSince(start);
  for (auto& [text, stmt] : shapes) sqlite3_finalize(stmt);
  sqlite3_close(db);
  return r;
}

bool Succeeded(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

// After a failure the transaction takes no more statements: a new one for the next.
void Restart(PGconn* conn) {
  PQclear(PQexec(conn, "ROLLBACK"));
  PQclear(PQexec(conn, "BEGIN READ ONLY"));
}

// The prepared statement's name for `shape`, prepared the first time it is asked for; "" when it does not
// prepare or its text leaves more than its rows' order to the plan, so that its statements run as their
// text, as the host's do.
const std::string& PostgresShape(PGconn* conn, const std::string& shape,
                                 std::unordered_map<std::string, std::string>* names) {
  auto [at, added] = names->try_emplace(shape);
  std::vector<std::string> order_by;
  if (added && payroll::RowsFixedByText(shape, &order_by)) {
    std::string name = "floor_shape_" + std::to_string(names->size());
    PGresult* prepared = PQprepare(conn, name.c_str(), shape.c_str(), 0, nullptr);
    if (Succeeded(prepared)) {
      at->second = std::move(name);
    } else {
      Restart(conn);
    }
    PQclear(prepared);
  }
  return at->second;
}

FloorResult PostgresFloor(const std::string& uri, const std::vector<std::string>& sql, FloorKind kind) {
  PGconn* conn = PQconnectdb(uri.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(std::string("floor: ") + PQerrorMessage(conn));
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // As the host sets its reading session (postgres_database.cc, postgres_statement_shapes.cc): a shape is
  // planned once for every value. Outside any transaction, so that it stays.
  PGresult* set =
      PQexec(conn,
             "SET DateStyle = ISO; SET extra_float_digits = 3; SET default_transaction_read_only = "
             "on; SET plan_cache_mode = force_generic_plan");
  if (!Succeeded(set)) Fail(std::string("floor: ") + PQerrorMessage(conn));
  PQclear(set);
  FloorResult r;
  std::unordered_map<std::string, std::string> names;  // shape → prepared statement, "" for none
  std::string shape;
  std::vector<std::string> literals;
  std::vector<const char*> values;
  const auto start = Clock::now();
  PQclear(PQexec(conn, "BEGIN READ ONLY"));
  for (const std::string& text : sql) {
    PGresult* result = nullptr;
    if (kind == FloorKind::Bound && payroll::ParameterizeLiterals(text, "$", &shape, &literals)) {
      const std::string& name = PostgresShape(conn, shape, &names);
      if (!name.empty()) {
        values.clear();
        for (const std::string& l : literals) values.push_back(l.c_str());
        result = PQexecPrepared(conn, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                nullptr, 0);
        // As the host does, a shape that fails runs as its text, so that a failure is the statement's own.
        if (!Succeeded(result)) {
          PQclear(result);
          result = nullptr;
          Restart(conn);
        }
      }
    }
    if (result == nullptr) result = PQexec(conn, text.c_str());
    if (!Succeeded(result)) {
      const std::string_view message = PQresultErrorMessage(result);
      CountFailure(message.empty() ? PQerrorMessage(conn) : message, &r);
      Restart(conn);
    }
    PQclear(result);
  }
  PQclear(PQexec(conn, "COMMIT"));
  r.seconds = SecondsSince(start);
  PQfinish(conn);
  return r;
}

}  // namespace

std::vector<std::string> ReadCapture(const std::string& capture) {
  std::ifstream in(capture, std::ios::binary);
  std::vector<std::string> sql;
  for (std::size_t size; in >> size;) {
    in.get();
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    sql.push_back(std::move(text));
  }
  return sql;
}

FloorResult Floor(const std::string& location, bool server, const std::vector<std::string>& sql,
                  FloorKind kind) {
  return server ? PostgresFloor(location, sql, kind) : SqliteFloor(location, sql, kind);
}

}  // namespace tolvs::bench
