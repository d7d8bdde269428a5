#include "payroll/backend/plan_free_rows.h"

#include <algorithm>
#include <array>

#include "payroll/sqltext/sql_tokenizer.h"

namespace tolvs::payroll {
namespace {

using Kind = SqlTokenKind;

// Whether `t` is read here for certain. Refused: a prefixed string (E'', X'', U&''), a name in backquotes
// or brackets, a word with bytes past ASCII (how it folds to lower case is the server encoding's), a number
// but digits and points (1e5, 0x1F), a parameter but $1-style, and a mark that is not a comparison, a cast
// or punctuation (arithmetic, concatenation, patterns, arrays, ';').
bool ReadForCertain(const SqlToken& t, const SqlToken* before) {
  switch (t.kind) {
    case Kind::kString:
      return before == nullptr || before->kind != Kind::kWord || !Adjacent(*before, t);
    case Kind::kQuotedName:
      return t.text.front() == '"';
    case Kind::kWord:
      return std::none_of(t.text.begin(), t.text.end(), [](char c) { return (c & 0x80) != 0; });
    case Kind::kNumber:
      return t.text.find_first_not_of("0123456789.") == std::string_view::npos;
    case Kind::kParameter:
      return t.text.front() == '$' && t.text.size() > 1 &&
             t.text.find_first_not_of("0123456789", 1) == std::string_view::npos;
    case Kind::kMark:
      return t.text == "::" || t.text.find_first_not_of("(),.*=<>!") == std::string_view::npos;
    default:
      return false;  // kUnread: an unfinished quote or comment, a number run into a word
  }
}

// The statement's tokens but comments; false for anything not read for certain.
bool Tokenize(std::string_view sql, std::vector<SqlToken>* tokens) {
  SqlTokenizer reader(sql);
  SqlToken t;
  while (reader.Next(&t)) {
    if (t.kind == Kind::kComment) continue;
    if (!ReadForCertain(t, tokens->empty() ? nullptr : &tokens->back())) return false;
    tokens->push_back(t);
  }
  return true;
}

template <std::size_t N>
bool OneOf(const SqlToken& t, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return t.IsKeyword(word); });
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
std::size_t AfterClosing(const std::vector<SqlToken>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].IsMark("(")) ++depth;
    if (tokens[i].IsMark(")") && --depth == 0) return i + 1;
  }
  return tokens.size();
}

bool IsMark(const std::vector<SqlToken>& tokens, std::size_t i, std::string_view mark) {
  return i < tokens.size() && tokens[i].IsMark(mark);
}
bool IsWord(const std::vector<SqlToken>& tokens, std::size_t i, std::string_view word) {
  return i < tokens.size() && tokens[i].IsKeyword(word);
}

// Reads `column[, column ...]` from `i` to the end, each `[table.]name [ASC|DESC]`.
bool ReadOrderBy(const std::vector<SqlToken>& tokens, std::size_t i, std::vector<std::string>* columns) {
  while (true) {
    if (i >= tokens.size() || tokens[i].kind != Kind::kWord) return false;
    std::string_view name = tokens[i++].text;
    if (IsMark(tokens, i, ".")) {
      if (i + 1 >= tokens.size() || tokens[i + 1].kind != Kind::kWord) return false;
      name = tokens[i + 1].text;
      i += 2;
    }
    std::string& column = columns->emplace_back(name);
    std::transform(column.begin(), column.end(), column.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
    if (IsWord(tokens, i, "ASC") || IsWord(tokens, i, "DESC")) ++i;
    if (i == tokens.size()) return true;
    if (!IsMark(tokens, i, ",")) return false;
    ++i;
  }
}

}  // namespace

bool RowsFixedByText(std::string_view sql, std::vector<std::string>* order_by) {
  order_by->clear();
  std::vector<SqlToken> tokens;
  if (!Tokenize(sql, &tokens) || !IsWord(tokens, 0, "SELECT")) return false;
  const bool selects_star = IsMark(tokens, 1, "*") && IsWord(tokens, 2, "FROM");
  int depth = 0;
  bool after_where = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& t = tokens[i];
    if (OneOf(t, kPlanWords)) return false;
    const bool call = IsMark(tokens, i + 1, "(");
    if (call && t.kind == Kind::kQuotedName) return false;
    if (call && t.kind == Kind::kWord && !OneOf(t, kBeforeParenthesis)) {
      if (!OneOf(t, kAggregates) || (!t.IsKeyword("COUNT") && !after_where)) return false;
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
