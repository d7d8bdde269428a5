// FNSQLFMT's literal read back by SQLite: `SELECT` followed by the literal is one statement whose single
// value is exactly the value (cut at a NUL, trailing spaces removed).
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host_services.h"
#include "host/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    sqlite3_open(":memory:", &handle);
    return handle;
  }();
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::string literal = tolvs::QuoteSqlLiteral(value);
  const std::string sql = "SELECT " + literal;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) abort();
  if (tail != sql.data() + sql.size()) abort();  // one statement, nothing after it
  if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_count(stmt) != 1) abort();
  const std::string read(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
  const std::string expected(tolvs::RTrim(std::string_view(value).substr(0, value.find('\0'))));
  if (read != expected) abort();
  sqlite3_finalize(stmt);
  return 0;
}
