// Text fields of the host's records.
//
// FixedText<N> is a fixed text of N bytes: assignment fills a shorter value with spaces and cuts a longer one
// after N bytes, which may fall inside a UTF-8 character. CText<N> is a terminated text of N positions: it
// holds at most N-1 bytes, cut on assignment the same way, and keeps what it holds as it is. Every comparison
// ignores trailing spaces: the shorter side is read as if it were filled with spaces, the way the host
// compares its fields.
#ifndef TOLVS_HOST_TEXT_H_
#define TOLVS_HOST_TEXT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvs {

// RTrim of a text that ends in a space (text.cc).
std::string_view RTrimPadding(std::string_view text);
// The text without its trailing spaces. Inline for the common case, a text that ends in no space, which
// is called for most values read and compared.
inline std::string_view RTrim(std::string_view text) {
  return text.empty() || text.back() != ' ' ? text : RTrimPadding(text);
}
// The text without trailing spaces, in ASCII upper case.
std::string UpperTrimmed(std::string_view text);
// Orders two texts as if the shorter were filled with spaces; bytes compare unsigned. <0, 0 or >0.
int ComparePadded(std::string_view a, std::string_view b);
// A text is blank when it does not compare greater than the empty text: empty, only spaces, or starting
// below a space once padded.
bool IsBlank(std::string_view text);
// Equal once trailing spaces are removed.
inline bool SameText(std::string_view a, std::string_view b) { return ComparePadded(a, b) == 0; }
// Equal once trailing spaces are removed and both sides are upper-cased.
bool EqualsFolded(std::string_view a, std::string_view b);

template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t kSize = N;

  FixedText() { chars_.fill(' '); }
  FixedText(std::string_view value) { Assign(value); }  // NOLINT: assignment from text is the field's use
  FixedText(const char* value) { Assign(value); }       // NOLINT

  FixedText& operator=(std::string_view value) {
    Assign(value);
    return *this;
  }
  FixedText& operator=(const char* value) { return *this = std::string_view(value); }
  FixedText& operator=(const std::string& value) { return *this = std::string_view(value); }
  void Assign(std::string_view value) {
    const std::size_t n = std::min(value.size(), N);
    std::copy_n(value.data(), n, chars_.data());
    std::fill(chars_.begin() + static_cast<std::ptrdiff_t>(n), chars_.end(), ' ');
  }

  // All N bytes, padding included.
  std::string_view view() const { return {chars_.data(), N}; }
  // The value without trailing spaces.
  std::string_view trimmed() const { return RTrim(view()); }
  std::string str() const { return std::string(trimmed()); }
  bool blank() const { return IsBlank(view()); }

  operator std::string_view() const { return view(); }  // NOLINT: a field reads as its text

 private:
  std::array<char, N> chars_;
};

template <std::size_t N>
class CText {
  static_assert(N >= 1, "a terminated text needs room for its terminator");

 public:
  static constexpr std::size_t kCapacity = N - 1;

  CText() = default;
  CText(std::string_view value) { Assign(value); }  // NOLINT: assignment from text is the field's use
  CText(const char* value) { Assign(value); }       // NOLINT

  CText& operator=(std::string_view value) {
    Assign(value);
    return *this;
  }
  CText& operator=(const char* value) { return *this = std::string_view(value); }
  CText& operator=(const std::string& value) { return *this = std::string_view(value); }
  void Assign(std::string_view value) {
    // A NUL ends a terminated text: what follows it is not part of the value.
    value = value.substr(0, value.find('\0'));
    text_.assign(value.substr(0, kCapacity));
  }

  // The text up to its terminator, trailing spaces included.
  std::string_view view() const { return text_; }
  std::string_view trimmed() const { return RTrim(text_); }
  bool blank() const { return IsBlank(text_); }

  operator std::string_view() const { return view(); }  // NOLINT: a field reads as its text

 private:
  std::string text_;
};

}  // namespace tolvs

#endif  // TOLVS_HOST_TEXT_H_
