#include "payroll/backend/database.h"

#include <charconv>
#include <cstdlib>

namespace tolvs::payroll {

std::string Value::AsText() const {
  switch (kind) {
    case Kind::Null:
      return {};
    case Kind::Integer:
      return std::to_string(integer);
    case Kind::Real: {
      char buffer[32];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, real);
      return std::string(buffer, r.ptr);
    }
    case Kind::Text:
      return text;
  }
  return {};
}

int LockTimeoutMs() {
  const char* setting = std::getenv("TOLVS_LOCK_TIMEOUT_MS");
  const int value = setting != nullptr ? std::atoi(setting) : 0;
  return value > 0 ? value : 5000;
}

Status OpenDatabase(const std::string& where, bool create, std::unique_ptr<Database>* db) {
  if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
    return OpenPostgres(where, db);
  }
  return OpenSqlite(where, create, db);
}

std::string DescribeLocation(const std::string& where) {
  // postgresql://user:secret@host/db -> postgresql://user@host/db
  const std::size_t scheme = where.find("://");
  if (scheme == std::string::npos) return where;
  const std::size_t at = where.find('@', scheme + 3);
  const std::size_t colon = where.find(':', scheme + 3);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return where;
  return where.substr(0, colon) + where.substr(at);
}

}  // namespace tolvs::payroll
