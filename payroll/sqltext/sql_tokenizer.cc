#include "payroll/sqltext/sql_tokenizer.h"

#include <cstring>

namespace tolvs::payroll {
namespace {

using sql_bytes::Byte;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsWord(unsigned char c) { return sql_bytes::kClasses.word[c]; }

}  // namespace

std::size_t SqlTokenizer::QuotedEnd(char close) const {
  std::size_t from = at_ + 1;
  while (true) {
    const std::size_t quote = sql_.find(close, from);
    if (quote == std::string_view::npos) return quote;
    // A bracketed name has no doubled close; in a string or quoted name the quote doubled is one of its
    // bytes.
    if (close == ']' || quote + 1 == sql_.size() || sql_[quote + 1] != close) return quote + 1;
    from = quote + 2;
  }
}

// As SQLite reads a number: 0x and hex digits, or digits with a fraction and an exponent, each optional;
// an exponent only where digits follow its e (and sign).
std::size_t SqlTokenizer::NumberEnd() const {
  std::size_t i = at_;
  const auto at = [&](std::size_t k) {
    return k < sql_.size() ? Byte(sql_[k]) : static_cast<unsigned char>(0);
  };
  if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && IsHex(at(i + 2))) {
    i += 2;
    while (IsHex(at(i))) ++i;
    return i;
  }
  while (IsDigit(at(i))) ++i;
  if (at(i) == '.') {
    ++i;
    while (IsDigit(at(i))) ++i;
  }
  if ((at(i) == 'e' || at(i) == 'E') &&
      (IsDigit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && IsDigit(at(i + 2))))) {
    i += 2;
    while (IsDigit(at(i))) ++i;
  }
  return i;
}

// :: <= >= <> != == || are one mark each.
std::size_t SqlTokenizer::MarkEnd() const {
  if (at_ + 1 == sql_.size()) return at_ + 1;
  const char second = sql_[at_ + 1];
  bool two = false;
  switch (sql_[at_]) {
    case ':':
    case '|':
      two = second == sql_[at_];
      break;
    case '<':
      two = second == '=' || second == '>';
      break;
    case '>':
    case '!':
    case '=':
      two = second == '=';
      break;
    default:
      break;
  }
  return at_ + (two ? 2 : 1);
}

// Strings, = and single-byte marks never come here: Next reads them.
SqlTokenKind SqlTokenizer::ReadOther() {
  const unsigned char c = Byte(sql_[at_]);
  const unsigned char next = at_ + 1 < sql_.size() ? Byte(sql_[at_ + 1]) : static_cast<unsigned char>(0);
  // Up to `end`, or to the text's end and unread when `end` is npos (a quote or comment left open).
  const auto to = [&](std::size_t end, SqlTokenKind closed) {
    at_ = end == std::string_view::npos ? sql_.size() : end;
    return end == std::string_view::npos ? SqlTokenKind::kUnread : closed;
  };
  // Past this byte and every one after it that is `in`.
  const auto past = [&](bool (*in)(unsigned char)) {
    while (++at_ < sql_.size() && in(Byte(sql_[at_]))) {
    }
  };
  if (IsDigit(c) || (c == '.' && IsDigit(next))) {
    at_ = NumberEnd();
    if (at_ == sql_.size() || !IsWord(Byte(sql_[at_]))) return SqlTokenKind::kNumber;
    past(IsWord);  // 1x, 0x, 1e
    return SqlTokenKind::kUnread;
  }
  switch (c) {
    case '"':
    case '`':
      return to(QuotedEnd(static_cast<char>(c)), SqlTokenKind::kQuotedName);
    case '[':
      return to(QuotedEnd(']'), SqlTokenKind::kQuotedName);
    case '-':
      if (next != '-') break;
      at_ = sql_.find('\n', at_);
      if (at_ == std::string_view::npos) at_ = sql_.size();
      return SqlTokenKind::kComment;
    case '/': {
      if (next != '*') break;
      const std::size_t close = sql_.find("*/", at_ + 2);
      return to(close == std::string_view::npos ? close : close + 2, SqlTokenKind::kComment);
    }
    case '?':
      past(IsDigit);
      return SqlTokenKind::kParameter;
    case '$':
      if (IsDigit(next)) {
        past(IsDigit);
        return SqlTokenKind::kParameter;
      }
      [[fallthrough]];
    case ':':
    case '@':
      if (!IsWord(next)) break;
      past(IsWord);
      return SqlTokenKind::kParameter;
    default:
      break;
  }
  at_ = MarkEnd();
  return SqlTokenKind::kMark;
}

void AppendStringValue(std::string_view string_token, std::string* out) {
  const char* p = string_token.data() + 1;
  const char* const end = string_token.data() + string_token.size() - 1;
  while (true) {
    const void* quote = std::memchr(p, '\'', static_cast<std::size_t>(end - p));
    if (quote == nullptr) {
      out->append(p, static_cast<std::size_t>(end - p));
      return;
    }
    const char* const q = static_cast<const char*>(quote);
    out->append(p, static_cast<std::size_t>(q + 1 - p));  // the quote once, of the two
    p = q + 2;
  }
}

}  // namespace tolvs::payroll
