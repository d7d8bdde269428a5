/*
 * Turns text into a REAL and a REAL into the host's whole-number types. Bad text and non-finite
 * values become 0 instead of raising an error, and RoundToLong rounds first so that TruncToLong
 * only has to clamp.
 */
#include "host/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/decimal.h"

namespace tolvs {

Real ReadNumber(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  // from_chars does not accept a leading plus sign.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  // from_chars would also take "inf", "nan" and hexadecimal forms; a payroll number is digits only.
  const char lead = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
  if (!((lead >= '0' && lead <= '9') || lead == '.')) return 0;
  Real value = 0;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Parsing must reach the end of the text, so "12x" gives 0, not 12.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

Byte LowByte(Real value) {
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign: 300 gives 44, while -1 stays -1 and is raised to 255.
  Real low = std::fmod(std::trunc(value), 256.0);
  if (low < 0) low += 256.0;
  return static_cast<Byte>(low);
}

Long TruncToLong(Real value) {
  if (!std::isfinite(value)) return 0;
  const Real t = std::trunc(value);
  // Clamping comes before the cast, which is undefined for a value out of range.
  if (t <= std::numeric_limits<Long>::min()) return std::numeric_limits<Long>::min();
  if (t >= std::numeric_limits<Long>::max()) return std::numeric_limits<Long>::max();
  return static_cast<Long>(t);
}

Long RoundToLong(Real value) { return TruncToLong(RoundReal(value, 0)); }

}  // namespace tolvs
