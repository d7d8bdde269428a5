#include "payroll/mapping/message_text.h"

#include <cstdio>

namespace tolvs::payroll {
namespace {

bool Continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the UTF-8 character that starts at `at`, or 0 when no valid one starts there (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a code point above U+10FFFF).
std::size_t CharacterAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!Continuation(byte(at + i))) return 0;
  }
  return length;
}

// `text` with control bytes and bytes outside UTF-8 characters as \xNN, its first `most` bytes at most; a
// cut is marked "...".
std::string Escaped(std::string_view text, std::size_t most) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = CharacterAt(text, at);
    const std::size_t taken = length == 0 ? 1 : length;
    if (at + taken > most) break;
    if (length == 0 || c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out.append(text.substr(at, length));
    }
    at += taken;
  }
  return at < text.size() ? out + "..." : out;
}

}  // namespace

std::string EscapedForMessage(std::string_view text) { return Escaped(text, kShownBytes); }

std::string EscapedWhole(std::string_view text) { return Escaped(text, text.size()); }

std::string QuotedForMessage(std::string_view text) { return "'" + EscapedForMessage(text) + "'"; }

bool CutSplitsCharacter(std::string_view text, std::size_t bytes) {
  if (bytes == 0 || bytes >= text.size() || !Continuation(static_cast<unsigned char>(text[bytes])))
    return false;
  // The character that holds the byte after the cut starts at most three bytes before it.
  for (std::size_t back = 1; back <= 3 && back <= bytes; ++back) {
    const std::size_t start = bytes - back;
    if (Continuation(static_cast<unsigned char>(text[start]))) continue;
    return CharacterAt(text, start) > back;
  }
  return false;
}

std::size_t Utf8Characters(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++characters) {
    const std::size_t length = CharacterAt(text, at);
    if (length == 0) return std::string_view::npos;
    at += length;
  }
  return characters;
}

}  // namespace tolvs::payroll
