#include "host/text.h"

#include <cctype>

namespace tolvs {

std::string_view RTrim(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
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
