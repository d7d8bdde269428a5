#include "payroll/backend/literal_params.h"

#include <cctype>
#include <cstdlib>

namespace tolvs::payroll {
namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `sql` holds the word `word` (any case) at `at`.
bool WordAt(std::string_view sql, std::size_t at, std::string_view word) {
  if (at + word.size() > sql.size()) return false;
  if (at > 0 && IsWordChar(sql[at - 1])) return false;
  if (at + word.size() < sql.size() && IsWordChar(sql[at + word.size()])) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(sql[at + i])) != word[i]) return false;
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
    const char c = sql[i];
    if (c == '\'') {
      // A blob literal (X'...') is not text.
      if (i > 0 && (sql[i - 1] == 'x' || sql[i - 1] == 'X') && (i < 2 || !IsWordChar(sql[i - 2])))
        return false;
      std::string value;
      std::size_t j = i + 1;
      while (true) {
        if (j >= sql.size()) return false;
        if (sql[j] == '\'') {
          if (j + 1 < sql.size() && sql[j + 1] == '\'') {
            value += '\'';
            j += 2;
            continue;
          }
          break;
        }
        value += sql[j++];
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
    if (depth == 0 && !after_where && WordAt(sql, i, "WHERE")) after_where = true;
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
