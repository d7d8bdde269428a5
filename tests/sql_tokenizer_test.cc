// SQL text as tokens: what a literal, a name, a comment, a number, a parameter and a keyword are, on the
// texts where a reader by substrings or by bytes goes wrong.
#include "payroll/sqltext/sql_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payroll/backend/literal_params.h"

namespace tolvs {
namespace {

using payroll::SqlToken;
using payroll::SqlTokenizer;
using payroll::SqlTokenKind;

std::string KindName(SqlTokenKind kind) {
  switch (kind) {
    case SqlTokenKind::kComment:
      return "comment";
    case SqlTokenKind::kWord:
      return "word";
    case SqlTokenKind::kQuotedName:
      return "name";
    case SqlTokenKind::kString:
      return "string";
    case SqlTokenKind::kNumber:
      return "number";
    case SqlTokenKind::kParameter:
      return "param";
    case SqlTokenKind::kMark:
      return "mark";
    case SqlTokenKind::kUnread:
      return "unread";
  }
  return "?";
}

// The tokens of `sql` as "kind:text", checking on the way that they come in order and that only space lies
// between them.
std::vector<std::string> Tokens(std::string_view sql) {
  std::vector<std::string> out;
  SqlTokenizer reader(sql);
  SqlToken t;
  std::size_t at = 0;
  while (reader.Next(&t)) {
    const auto begin = static_cast<std::size_t>(t.text.data() - sql.data());
    EXPECT_GE(begin, at) << sql;
    EXPECT_EQ(sql.substr(at, begin - at).find_first_not_of(" \t\n\r\f\v"), std::string_view::npos) << sql;
    at = begin + t.text.size();
    out.push_back(KindName(t.kind) + ":" + std::string(t.text));
  }
  EXPECT_EQ(sql.substr(at).find_first_not_of(" \t\n\r\f\v"), std::string_view::npos) << sql;
  return out;
}

TEST(SqlTokenizer, ReadsEachKindOfToken) {
  const struct {
    const char* sql;
    std::vector<std::string> tokens;
  } cases[] = {
      // A doubled quote stays inside its string or name; a bracketed name has no doubling.
      {"'it''s' '' ''''", {"string:'it''s'", "string:''", "string:''''"}},
      {"\"a\"\"b\" `c``d` [e f]]", {"name:\"a\"\"b\"", "name:`c``d`", "name:[e f]", "mark:]"}},
      {"'a'\"b\"'c'", {"string:'a'", "name:\"b\"", "string:'c'"}},
      // Comments run to the line's end (not taken) or to the first */, whatever they hold.
      {"a -- 'b' /* c\nWHERE", {"word:a", "comment:-- 'b' /* c", "word:WHERE"}},
      {"a/* 'b' -- \n */b -- end", {"word:a", "comment:/* 'b' -- \n */", "word:b", "comment:-- end"}},
      {"a - b / c", {"word:a", "mark:-", "word:b", "mark:/", "word:c"}},
      // Numbers as SQLite reads them; one that runs into a word is not read.
      {"1e5 .5 1. 1.5E-3 0x1F 7",
       {"number:1e5", "number:.5", "number:1.", "number:1.5E-3", "number:0x1F", "number:7"}},
      {"1.2.3 t.5", {"number:1.2", "number:.3", "word:t", "number:.5"}},
      {"0x 1x 1e 1e+ 12.a 1_0",
       {"unread:0x", "unread:1x", "unread:1e", "unread:1e", "mark:+", "unread:12.a", "unread:1_0"}},
      // Parameters: numbered ones end at their digits, named ones take a word's bytes.
      {"? ?3 $1 $12a :name @v $x :1",
       {"param:?", "param:?3", "param:$1", "param:$12", "word:a", "param::name", "param:@v", "param:$x",
        "param::1"}},
      // Words: letters, _ and bytes past ASCII, then digits and $ too.
      {"_a1$ b$c \xc3\xa9t\xc3\xa9 N_PRESTAMO",
       {"word:_a1$", "word:b$c", "word:\xc3\xa9t\xc3\xa9", "word:N_PRESTAMO"}},
      // Marks: a few of two bytes, the rest one each.
      {"a::int<=b<>c!=d==e||f>=g",
       {"word:a", "mark:::", "word:int", "mark:<=", "word:b", "mark:<>", "word:c", "mark:!=", "word:d",
        "mark:==", "word:e", "mark:||", "word:f", "mark:>=", "word:g"}},
      {": @ $ ! <", {"mark::", "mark:@", "mark:$", "mark:!", "mark:<"}},
      {"(*),;", {"mark:(", "mark:*", "mark:)", "mark:,", "mark:;"}},
      // Space of every kind separates tokens and is none.
      {" \t\v\f\r\n", {}},
      {"", {}},
      // What is left open runs to the text's end, unread.
      {"a 'b''", {"word:a", "unread:'b''"}},
      {"a \"b", {"word:a", "unread:\"b"}},
      {"a [b", {"word:a", "unread:[b"}},
      {"a /* b *", {"word:a", "unread:/* b *"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.sql), c.tokens) << c.sql;
}

TEST(SqlTokenizer, KeywordsMatchInAnyCaseAndOnlyAsBareWords) {
  const struct {
    const char* sql;
    bool where;
  } cases[] = {
      {"WHERE", true},          {"where", true},          {"wHeRe", true},        {"NOWHERE", false},
      {"WHERE_", false},        {"T_WHERE", false},       {"WHERE1", false},      {"WHERE$", false},
      {"\xc3\xa9WHERE", false}, {"WHERE\xc3\xa9", false}, {"\"WHERE\"", false},   {"'WHERE'", false},
      {"[WHERE]", false},       {"-- WHERE", false},      {"/* WHERE */", false}, {"WHER", false},
  };
  for (const auto& c : cases) {
    SqlTokenizer reader(c.sql);
    SqlToken t;
    ASSERT_TRUE(reader.Next(&t)) << c.sql;
    EXPECT_EQ(t.IsKeyword("WHERE"), c.where) << c.sql;
    EXPECT_FALSE(reader.Next(&t)) << c.sql;
  }
}

TEST(SqlTokenizer, APrefixIsTheWordJustBeforeItsString) {
  SqlTokenizer reader("X'00' E '0' U&\"n\"");
  std::vector<SqlToken> tokens;
  for (SqlToken t; reader.Next(&t);) tokens.push_back(t);
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_TRUE(tokens[0].IsKeyword("X"));
  EXPECT_TRUE(payroll::Adjacent(tokens[0], tokens[1]));
  EXPECT_FALSE(payroll::Adjacent(tokens[2], tokens[3]));  // E '0': a name and a string
  EXPECT_TRUE(tokens[5].IsMark('&'));
}

TEST(SqlTokenizer, AStringsValueHasEachDoubledQuoteOnce) {
  for (const auto& [token, value] :
       std::vector<std::pair<std::string, std::string>>{{"'v'", "v"},
                                                        {"''", ""},
                                                        {"''''", "'"},
                                                        {"'it''s'", "it's"},
                                                        {"'a''''b'''", "a''b'"},
                                                        {"'\xc3\xa9'", "\xc3\xa9"}}) {
    std::string out = "kept ";
    payroll::AppendStringValue(token, &out);
    EXPECT_EQ(out, "kept " + value) << token;
  }
}

// A word with bytes past ASCII is one name, as SQLite and PostgreSQL read it: WHERE inside it is not the
// statement's WHERE, and a literal before the real one, which names its result column, stays in the text.
TEST(SqlTokenizer, AKeywordInsideANameIsNotOne) {
  std::string shape;
  std::vector<std::string> values;
  ASSERT_TRUE(payroll::ParameterizeLiterals("SELECT 'a' AS \xc3\xa9WHERE, 'b' FROM T WHERE A = 'v'", "?",
                                            &shape, &values));
  EXPECT_EQ(shape, "SELECT 'a' AS \xc3\xa9WHERE, 'b' FROM T WHERE A = ?");
  EXPECT_EQ(values, std::vector<std::string>{"v"});
  ASSERT_TRUE(
      payroll::ParameterizeLiterals("SELECT WHERE\xc3\xa9, 'b' FROM T WHERE A = 'v'", "$", &shape, &values));
  EXPECT_EQ(shape, "SELECT WHERE\xc3\xa9, 'b' FROM T WHERE A = $1");
}

}  // namespace
}  // namespace tolvs
