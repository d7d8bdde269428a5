// SQL text read as tokens, for what the host decides from a statement's text: which literals become
// parameters, whether a shape keeps its plan, what a statement leaves to the plan. A token is a view into
// the text (the text must outlive it), and reading allocates nothing: every module statement of a run is
// read.
//
// The text is read as SQLite reads it, which for what the module sends is also how PostgreSQL reads it.
// Space (spaces, tabs, line breaks, form feeds, vertical tabs) separates tokens and is none; every other
// byte is in exactly one token, in order:
//   kComment     -- up to the line's end (the line break not included), or /* up to the first */ (unnested)
//   kWord        a bare word: a keyword or a name. Letters, _ and bytes past ASCII (UTF-8), then digits and
//                $ too
//   kQuotedName  "name" ("" inside is one "), `name` (`` likewise) or [name]
//   kString      'text' ('' inside is one '); a prefix (X'00', E'\n') is a word just before it, no space
//                between, which a reader that cares sees by adjacency (Adjacent)
//   kNumber      12, 1.5, 1., .5, 1e5, 2.5E-3, 0x1F
//   kParameter   ? and ?3, $1 (their digits only: $1a is $1 and then a word), :name, @name, $name
//   kMark        any other byte alone, but :: <= >= <> != == and || as one mark
//   kUnread      what cannot be read for certain, as a reader must refuse it: a quote or block comment
//                left open (the token runs to the text's end), a number run into a word (1x, 0x, 1e, 1_0)
#ifndef TOLVS_PAYROLL_SQLTEXT_SQL_TOKENIZER_H_
#define TOLVS_PAYROLL_SQLTEXT_SQL_TOKENIZER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvs::payroll {

enum class SqlTokenKind : unsigned char {
  kComment,
  kWord,
  kQuotedName,
  kString,
  kNumber,
  kParameter,
  kMark,
  kUnread,
};

namespace sql_bytes {

// What a byte starts, and what it continues, by table: a statement is read once a byte, and what makes most
// of one (space, words, marks of one byte) is read here in the header, without a call.
enum Start : unsigned char { kOther, kWordByte, kMarkByte, kEqualsByte, kDotByte, kQuoteByte };
struct Classes {
  Start start[256] = {};
  bool space[256] = {};
  bool word[256] = {};   // what continues a word: A-Z a-z _ bytes past ASCII, digits and $
  char upper[256] = {};  // ASCII letters folded to upper case, every other byte as it is
  constexpr Classes() {
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
      word[c] = letter || c == '_' || c >= 0x80 || (c >= '0' && c <= '9') || c == '$';
      upper[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      start[c] = (letter || c == '_' || c >= 0x80) ? kWordByte : kOther;
    }
    // Marks that are one byte whatever follows them. The others (: | < > ! = - / .) may start a longer
    // mark, a comment or a number; = . and strings, frequent, have a class of their own.
    for (const char c : {'(', ')', ',', ';', '*', '+', '%', '&', '~', '^', '#', '{', '}', ']'}) {
      start[static_cast<unsigned char>(c)] = kMarkByte;
    }
    start[static_cast<unsigned char>('=')] = kEqualsByte;
    start[static_cast<unsigned char>('.')] = kDotByte;
    start[static_cast<unsigned char>('\'')] = kQuoteByte;
  }
};
inline constexpr Classes kClasses;

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

}  // namespace sql_bytes

struct SqlToken {
  SqlTokenKind kind = SqlTokenKind::kComment;
  std::string_view text;  // the token's bytes as they stand: quotes, comment marks and all

  // Whether this is the bare word `keyword` in any letter case (ASCII letters only fold); `keyword` is
  // given in upper case.
  bool IsKeyword(std::string_view keyword) const {
    if (kind != SqlTokenKind::kWord || text.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (sql_bytes::kClasses.upper[sql_bytes::Byte(text[i])] != keyword[i]) return false;
    }
    return true;
  }
  bool IsMark(std::string_view mark) const { return kind == SqlTokenKind::kMark && text == mark; }
  bool IsMark(char mark) const { return kind == SqlTokenKind::kMark && text.size() == 1 && text[0] == mark; }
};

// Whether `after` starts where `before` ends, no space between them: a prefix and its string.
inline bool Adjacent(const SqlToken& before, const SqlToken& after) {
  return before.text.data() + before.text.size() == after.text.data();
}

// Reads the tokens of `sql` one after the other.
class SqlTokenizer {
 public:
  explicit SqlTokenizer(std::string_view sql) : sql_(sql) {}

  // The next token into *token, past any space before it; false, leaving *token as it was, at the end of
  // the text. Always inlined: a reader's loop then keeps the token in registers.
  [[gnu::always_inline]] bool Next(SqlToken* token) {
    using namespace sql_bytes;
    const char* const data = sql_.data();
    const char* const end = data + sql_.size();
    const char* p = data + at_;
    while (p < end && kClasses.space[Byte(*p)]) ++p;
    if (p == end) {
      at_ = sql_.size();
      return false;
    }
    const char* const start = p;
    SqlTokenKind kind;
    switch (kClasses.start[Byte(*p)]) {
      case kWordByte:
        kind = SqlTokenKind::kWord;
        while (++p < end && kClasses.word[Byte(*p)]) {
        }
        break;
      case kMarkByte:
        kind = SqlTokenKind::kMark;
        ++p;
        break;
      case kEqualsByte:  // = or ==
        kind = SqlTokenKind::kMark;
        p += p + 1 < end && p[1] == '=' ? 2 : 1;
        break;
      case kQuoteByte:
        at_ = static_cast<std::size_t>(start - data);
        at_ = QuotedEnd('\'');
        kind = at_ == std::string_view::npos ? SqlTokenKind::kUnread : SqlTokenKind::kString;
        p = at_ == std::string_view::npos ? end : data + at_;
        break;
      case kDotByte:  // a table's column, or a number (.5)
        if (p + 1 == end || p[1] < '0' || p[1] > '9') {
          kind = SqlTokenKind::kMark;
          ++p;
          break;
        }
        [[fallthrough]];
      default:
        at_ = static_cast<std::size_t>(start - data);
        kind = ReadOther();
        p = data + at_;
        break;
    }
    at_ = static_cast<std::size_t>(p - data);
    *token = SqlToken{kind, std::string_view(start, static_cast<std::size_t>(p - start))};
    return true;
  }

 private:
  // Reads the token at at_ that is none of those Next reads itself, moving at_ past it.
  SqlTokenKind ReadOther();
  std::size_t QuotedEnd(char close) const;  // just past the quote closing the one at at_; npos: none
  std::size_t NumberEnd() const;            // just past the number starting at at_
  std::size_t MarkEnd() const;              // just past the mark starting at at_

  std::string_view sql_;
  std::size_t at_ = 0;
};

// The value of a kString token: its text between the quotes, each '' read as one ', appended to *out.
void AppendStringValue(std::string_view string_token, std::string* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SQLTEXT_SQL_TOKENIZER_H_
