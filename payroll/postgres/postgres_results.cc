#include "payroll/postgres/postgres_results.h"

#include <charconv>
#include <cstdlib>

namespace tolvs::payroll::postgres {
namespace {

// Type OIDs of pg_type that the host reads as numbers.
constexpr Oid kInt2 = 21, kInt4 = 23, kInt8 = 20, kFloat4 = 700, kFloat8 = 701;

}  // namespace

std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The server's one-line message of a failed result, or the connection's message when there is none.
std::string MessageOf(const PGresult* r, PGconn* conn) {
  const char* primary = r != nullptr ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message =
      Trimmed(primary != nullptr ? primary : (r != nullptr ? PQresultErrorMessage(r) : nullptr));
  if (message.empty()) message = Trimmed(PQerrorMessage(conn));
  if (PQstatus(conn) == CONNECTION_BAD)
    message = "the connection to the database server was lost (" + message + ")";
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

void AppendCopyValue(const ValueView& v, std::string* out) {
  if (v.is_null()) {
    *out += "\\N";
    return;
  }
  if (v.kind != Value::Kind::Text) {
    *out += v.AsText();
    return;
  }
  for (const char c : v.text.substr(0, v.text.find('\0'))) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        *out += c;
    }
  }
}

long CopyLineOf(const PGresult* r) {
  const char* context = r != nullptr ? PQresultErrorField(r, PG_DIAG_CONTEXT) : nullptr;
  if (context == nullptr) return 0;
  // The copy's own line of the context is its last: a function the copy called puts its lines before it.
  const std::string_view text(context);
  std::size_t at = text.rfind("COPY ");
  while (at != std::string_view::npos && at != 0 && text[at - 1] != '\n') at = text.rfind("COPY ", at - 1);
  if (at == std::string_view::npos) return 0;
  // "COPY <table>, <word> <number>": the number after the first word past the table's comma.
  const std::string_view line = text.substr(at, text.find('\n', at) - at);
  std::size_t p = line.find(", ");
  if (p == std::string_view::npos) return 0;
  p = line.find(' ', p + 2);
  if (p == std::string_view::npos) return 0;
  long number = 0;
  const auto [end, error] = std::from_chars(line.data() + p + 1, line.data() + line.size(), number);
  if (error != std::errc() || end == line.data() + p + 1) return 0;
  return number;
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

bool PrintsOneWay(Oid type) {
  constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kDate = 1082, kTimestamp = 1114;
  return type == kInt8 || type == kInt2 || type == kInt4 || type == kDate || type == kTimestamp;
}

}  // namespace tolvs::payroll::postgres
