#include "bench/bench_floor.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include "bench/bench_process.h"

namespace tolvs::bench {
namespace {

using Clock = std::chrono::steady_clock;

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

double Floor(const std::string& location, bool server, const std::string& capture) {
  const std::vector<std::string> sql = ReadCapture(capture);
  if (server) {
    PGconn* conn = PQconnectdb(location.c_str());
    if (PQstatus(conn) != CONNECTION_OK) Fail(std::string("floor: ") + PQerrorMessage(conn));
    const auto start = Clock::now();
    PQclear(PQexec(conn, "BEGIN READ ONLY"));
    for (const std::string& text : sql) PQclear(PQexec(conn, text.c_str()));
    PQclear(PQexec(conn, "COMMIT"));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    PQfinish(conn);
    return seconds;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const std::string& text : sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_close(db);
  return seconds;
}

}  // namespace tolvs::bench
