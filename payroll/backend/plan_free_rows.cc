#include "payroll/backend/plan_free_rows.h"

#include <algorithm>
#include <array>

namespace tolvs::payroll {
namespace {

enum class Kind { kWord, kQuotedName, kString, kNumber, kParameter, kMark };

struct Token {
  Kind kind;
  std::string text;  // a word upper-cased; a mark as it is ("::" for a cast)
};

bool IsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsWordStart(c) || IsDigit(c) || c == '$'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The statement as tokens; false for anything this does not read for certain: an unfinished quote or
// comment, a prefixed string (E'', X'', U&''), a dollar quote, or a mark that is not a comparison.
bool Tokenize(std::string_view sql, std::vector<Token>* tokens) {
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (c == '\'' || c == '"') {
      if (c == '\'' && !tokens->empty() && tokens->back().kind == Kind::kWord && i > 0 &&
          IsWordChar(sql[i - 1]))
        return false;
      std::size_t j = i + 1;
      while (true) {
        const std::size_t quote = sql.find(c, j);
        if (quote == std::string_view::npos) return false;
        if (quote + 1 < sql.size() && sql[quote + 1] == c) {
          j = quote + 2;
          continue;
        }
        j = quote + 1;
        break;
      }
      tokens->push_back({c == '\'' ? Kind::kString : Kind::kQuotedName, std::string(sql.substr(i, j - i))});
      i = j;
    } else if (IsWordStart(c)) {
      std::size_t j = i;
      std::string word;
      for (; j < sql.size() && IsWordChar(sql[j]); ++j) {
        word += sql[j] >= 'a' && sql[j] <= 'z' ? static_cast<char>(sql[j] - 'a' + 'A') : sql[j];
      }
      tokens->push_back({Kind::kWord, std::move(word)});
      i = j;
    } else if (IsDigit(c)) {
      std::size_t j = i;
      while (j < sql.size() && (IsDigit(sql[j]) || sql[j] == '.')) ++j;
      if (j < sql.size() && IsWordStart(sql[j])) return false;  // 1e5, 0x1F: not read here
      tokens->push_back({Kind::kNumber, std::string(sql.substr(i, j - i))});
      i = j;
    } else if (c == '$') {
      std::size_t j = i + 1;
      while (j < sql.size() && IsDigit(sql[j])) ++j;
      if (j == i + 1) return false;
      tokens->push_back({Kind::kParameter, std::string(sql.substr(i, j - i))});
      i = j;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      tokens->push_back({Kind::kMark, "::"});
      i += 2;
    } else if (std::string_view("(),.*=<>!").find(c) != std::string_view::npos) {
      tokens->push_back({Kind::kMark, std::string(1, c)});
      ++i;
    } else {
      return false;  // arithmetic, concatenation, patterns, arrays, ';'
    }
  }
  return true;
}

template <std::size_t N>
bool OneOf(const Token& t, const std::array<std::string_view, N>& words) {
  return t.kind == Kind::kWord && std::find(words.begin(), words.end(), t.text) != words.end();
}

// Words that leave something to the plan wherever they stand.
constexpr std::array<std::string_view, 16> kPlanWords = {
    "LIMIT",  "OFFSET", "FETCH",  "DISTINCT",    "UNION", "INTERSECT", "EXCEPT", "GROUP",
    "HAVING", "OVER",   "WINDOW", "TABLESAMPLE", "FOR",   "WITH",      "INTO",   "CAST"};
// Words a parenthesis may follow without being a call.
constexpr std::array<std::string_view, 17> kBeforeParenthesis = {
    "IN", "EXISTS", "ANY",  "ALL",  "SOME", "AND",  "OR",   "NOT", "WHERE",
    "ON", "SELECT", "FROM", "JOIN", "AS",   "WHEN", "THEN", "ELSE"};
// Words a subquery may follow and be a set of rows, never a single value.
constexpr std::array<std::string_view, 7> kBeforeRowSet = {"FROM", "JOIN", "IN",  "EXISTS",
                                                           "ANY",  "ALL",  "SOME"};
constexpr std::array<std::string_view, 3> kAggregates = {"COUNT", "MAX", "MIN"};

// The index just after the parenthesis closing the one at `open`, or tokens.size() when it is not closed.
std::size_t AfterClosing(const std::vector<Token>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::kMark) continue;
    if (tokens[i].text == "(") ++depth;
    if (tokens[i].text == ")" && --depth == 0) return i + 1;
  }
  return tokens.size();
}

bool IsMark(const std::vector<Token>& tokens, std::size_t i, std::string_view mark) {
  return i < tokens.size() && tokens[i].kind == Kind::kMark && tokens[i].text == mark;
}
bool IsWord(const std::vector<Token>& tokens, std::size_t i, std::string_view word) {
  return i < tokens.size() && tokens[i].kind == Kind::kWord && tokens[i].text == word;
}

// Reads `column[, column ...]` from `i` to the end, each `[table.]name [ASC|DESC]`.
bool ReadOrderBy(const std::vector<Token>& tokens, std::size_t i, std::vector<std::string>* columns) {
  while (true) {
    if (i >= tokens.size() || tokens[i].kind != Kind::kWord) return false;
    std::string name = tokens[i++].text;
    if (IsMark(tokens, i, ".")) {
      if (i + 1 >= tokens.size() || tokens[i + 1].kind != Kind::kWord) return false;
      name = tokens[i + 1].text;
      i += 2;
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
    columns->push_back(std::move(name));
    if (IsWord(tokens, i, "ASC") || IsWord(tokens, i, "DESC")) ++i;
    if (i == tokens.size()) return true;
    if (!IsMark(tokens, i, ",")) return false;
    ++i;
  }
}

}  // namespace

bool RowsFixedByText(std::string_view sql, std::vector<std::string>* order_by) {
  order_by->clear();
  std::vector<Token> tokens;
  if (!Tokenize(sql, &tokens) || !IsWord(tokens, 0, "SELECT")) return false;
  const bool selects_star = IsMark(tokens, 1, "*") && IsWord(tokens, 2, "FROM");
  int depth = 0;
  bool after_where = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (OneOf(t, kPlanWords)) return false;
    const bool call = IsMark(tokens, i + 1, "(");
    if (call && t.kind == Kind::kQuotedName) return false;
    if (call && t.kind == Kind::kWord && !OneOf(t, kBeforeParenthesis)) {
      if (!OneOf(t, kAggregates) || (t.text != "COUNT" && !after_where)) return false;
    }
    if (t.kind == Kind::kMark) {
      if (t.text == "::") return false;
      if (t.text == "*" &&
          !(IsWord(tokens, i - 1, "SELECT") || IsMark(tokens, i - 1, "(") || IsMark(tokens, i - 1, ".")))
        return false;
      if (t.text == "(" && IsWord(tokens, i + 1, "SELECT") &&
          !(i > 0 && OneOf(tokens[i - 1], kBeforeRowSet))) {
        // A subquery giving one value: one aggregate, so that it is always exactly one row.
        if (!(i + 3 < tokens.size() && OneOf(tokens[i + 2], kAggregates) && IsMark(tokens, i + 3, "(") &&
              IsWord(tokens, AfterClosing(tokens, i + 3), "FROM")))
          return false;
      }
      if (t.text == "(") ++depth;
      if (t.text == ")" && --depth < 0) return false;
    }
    if (depth == 0 && IsWord(tokens, i, "WHERE")) after_where = true;
    if (depth == 0 && IsWord(tokens, i, "ORDER")) {
      if (!IsWord(tokens, i + 1, "BY")) return false;
      std::vector<std::string> columns;
      if (!ReadOrderBy(tokens, i + 2, &columns)) return false;
      if (selects_star) *order_by = std::move(columns);
      return true;
    }
  }
  return depth == 0;
}

}  // namespace tolvs::payroll
