#include "host/text.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace tolvs {

// Fixed texts are mostly padding (a trace record is 1500 bytes), so the padding is passed eight bytes at a
// time before the last bytes are looked at one by one.
std::string_view RTrimPadding(std::string_view text) {
  constexpr std::uint64_t kEightSpaces = 0x2020202020202020ULL;
  const char* data = text.data();
  std::size_t end = text.size();
  while (end >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, data + end - 32, sizeof words);
    if (((words[0] ^ kEightSpaces) | (words[1] ^ kEightSpaces) | (words[2] ^ kEightSpaces) |
         (words[3] ^ kEightSpaces)) != 0)
      break;
    end -= 32;
  }
  while (end >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + end - 8, sizeof word);
    if (word != kEightSpaces) break;
    end -= 8;
  }
  while (end > 0 && data[end - 1] == ' ') --end;
  return text.substr(0, end);
}

std::string UpperTrimmed(std::string_view text) {
  std::string out(RTrim(text));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int ComparePadded(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

bool IsBlank(std::string_view text) { return ComparePadded(text, {}) <= 0; }

// UpperTrimmed(a) == UpperTrimmed(b), without making either: the module folds codes this way for every loan.
bool EqualsFolded(std::string_view a, std::string_view b) {
  a = RTrim(a);
  b = RTrim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace tolvs
