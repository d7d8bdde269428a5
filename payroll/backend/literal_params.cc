#include "payroll/backend/literal_params.h"

#include <cstdlib>

namespace tolvs::payroll {
namespace {

// Byte classes, by table: a statement is scanned once a byte, and most bytes are none of these.
struct ByteClasses {
  bool word[256] = {};     // [A-Za-z0-9_], as SQL reads a word (and isalnum in the "C" locale)
  bool special[256] = {};  // a byte that starts anything but plain text, or may start WHERE
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    for (const char c : std::string_view("'\"`[-/?:@$()Ww")) special[static_cast<unsigned char>(c)] = true;
  }
};
constexpr ByteClasses kBytes;

bool IsWordChar(char c) { return kBytes.word[static_cast<unsigned char>(c)]; }

// Whether `sql` holds the word WHERE (any case) at `at`.
bool WhereAt(std::string_view sql, std::size_t at) {
  constexpr std::string_view kWhere = "WHERE";
  if (at + kWhere.size() > sql.size()) return false;
  if (at > 0 && IsWordChar(sql[at - 1])) return false;
  if (at + kWhere.size() < sql.size() && IsWordChar(sql[at + kWhere.size()])) return false;
  for (std::size_t i = 0; i < kWhere.size(); ++i) {
    if ((sql[at + i] & ~0x20) != kWhere[i]) return false;
  }
  return true;
}

}  // namespace

bool ParameterizeLiterals(std::string_view sql, std::string_view placeholder, std::string* shape,
                          std::vector<std::string>* values) {
  shape->clear();
  values->clear();
  std::string out;
  out.reserve(sql.size());
  int depth = 0;
  bool after_where = false;
  std::size_t i = 0;
  while (i < sql.size()) {
    // Plain text up to the next byte that may matter, in one piece.
    std::size_t plain = i;
    while (plain < sql.size() && !kBytes.special[static_cast<unsigned char>(sql[plain])]) ++plain;
    out.append(sql.substr(i, plain - i));
    i = plain;
    if (i == sql.size()) break;
    const char c = sql[i];
    if (c == '\'') {
      // A blob literal (X'...') is not text.
      if (i > 0 && (sql[i - 1] == 'x' || sql[i - 1] == 'X') && (i < 2 || !IsWordChar(sql[i - 2])))
        return false;
      std::string value;
      std::size_t j = i + 1;
      while (true) {
        const std::size_t quote = sql.find('\'', j);
        if (quote == std::string_view::npos) return false;
        value.append(sql.substr(j, quote - j));
        if (quote + 1 < sql.size() && sql[quote + 1] == '\'') {
          value += '\'';
          j = quote + 2;
          continue;
        }
        j = quote;
        break;
      }
      if (after_where) {
        values->push_back(std::move(value));
        if (placeholder == "$") {
          out += "$" + std::to_string(values->size());
        } else {
          out += placeholder;
        }
      } else {
        out.append(sql.substr(i, j + 1 - i));
      }
      i = j + 1;
      continue;
    }
    if (c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = sql.find(close, i + 1);
      if (end == std::string_view::npos) return false;
      out.append(sql.substr(i, end + 1 - i));
      i = end + 1;
      continue;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) return false;
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      out.append(sql.substr(i, end + 2 - i));
      i = end + 2;
      continue;
    }
    // Parameters of the statement's own would be numbered among the literals.
    if (c == '?' || c == ':' || c == '@' || c == '$') return false;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if ((c == 'W' || c == 'w') && depth == 0 && !after_where && WhereAt(sql, i)) after_where = true;
    out += c;
    ++i;
  }
  if (values->empty()) return false;
  *shape = std::move(out);
  return true;
}

bool StatementsAsGiven() {
  const char* as_given = std::getenv("TOLVS_STATEMENTS_AS_GIVEN");
  return as_given != nullptr && *as_given != '\0' && std::string_view(as_given) != "0";
}

}  // namespace tolvs::payroll
