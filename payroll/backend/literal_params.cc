#include "payroll/backend/literal_params.h"

#include <cstdlib>

#include "payroll/sqltext/sql_tokenizer.h"

namespace tolvs::payroll {
namespace {

// ParameterizeLiterals into *shape, which is empty; false as soon as the statement is found to be left as it
// came. A token that is, or may hold, a parameter of the statement's own would be numbered among the
// literals, so the statement is left as it came: a parameter, a mark of : @ or $ (each mark holding one
// starts with it), a word holding a $, and what is not read for certain.
bool Parameterize(std::string_view sql, std::string_view placeholder, std::string* shape,
                  std::vector<std::string>* values) {
  std::size_t copied = 0;  // sql's bytes before this are in *shape
  int depth = 0;
  bool after_where = false;
  const bool numbered = placeholder == "$";
  const bool dollar = sql.find('$') != std::string_view::npos;  // so a word need not be looked through
  const char* x_end = nullptr;  // where the last word X ends: a string starting there is a blob literal
  SqlTokenizer tokens(sql);
  SqlToken t;
  while (tokens.Next(&t)) {
    switch (t.kind) {
      case SqlTokenKind::kWord:
        if (dollar && t.text.find('$') != std::string_view::npos) return false;
        if (t.IsKeyword("X")) x_end = t.text.data() + t.text.size();
        if (depth == 0 && !after_where && t.IsKeyword("WHERE")) after_where = true;
        break;
      case SqlTokenKind::kMark:
        if (t.text[0] == ':' || t.text[0] == '@' || t.text[0] == '$') return false;
        if (t.IsMark('(')) ++depth;
        if (t.IsMark(')')) --depth;
        break;
      case SqlTokenKind::kComment:
        // A line comment without its line's end.
        if (t.text[0] == '-' && t.text.data() + t.text.size() == sql.data() + sql.size()) return false;
        break;
      case SqlTokenKind::kString: {
        // A blob literal (X'...') is not text.
        if (t.text.data() == x_end) return false;
        if (!after_where) break;
        if (copied == 0)
          shape->reserve(sql.size() + 8);  // the placeholders are about as long as the literals
        const auto at = static_cast<std::size_t>(t.text.data() - sql.data());
        shape->append(sql, copied, at - copied);
        AppendStringValue(t.text, &values->emplace_back());
        if (numbered) {
          *shape += '$';
          *shape += std::to_string(values->size());
        } else {
          *shape += placeholder;
        }
        copied = at + t.text.size();
        break;
      }
      case SqlTokenKind::kParameter:
      case SqlTokenKind::kUnread:
        return false;
      case SqlTokenKind::kQuotedName:
      case SqlTokenKind::kNumber:
        break;
    }
  }
  if (values->empty()) return false;
  shape->append(sql, copied);
  return true;
}

}  // namespace

bool ParameterizeLiterals(std::string_view sql, std::string_view placeholder, std::string* shape,
                          std::vector<std::string>* values) {
  shape->clear();
  values->clear();
  if (Parameterize(sql, placeholder, shape, values)) return true;
  shape->clear();
  values->clear();
  return false;
}

bool StatementsAsGiven() {
  const char* as_given = std::getenv("TOLVS_STATEMENTS_AS_GIVEN");
  return as_given != nullptr && *as_given != '\0' && std::string_view(as_given) != "0";
}

}  // namespace tolvs::payroll
