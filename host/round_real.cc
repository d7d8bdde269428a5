// ROUND(x, step) without text: the same double the decimal path gives (the REAL's 15-digit decimal text,
// rounded halves away from zero, read back as the nearest REAL), in integers where every step is exact,
// and through Decimal everywhere else.
#include <cmath>
#include <cstdint>

#include "host/decimal.h"
#include "host/fifteen_digits.h"

namespace tolvs {

Real RoundReal(Real value, int places) {
  if (!std::isfinite(value)) return value;
  std::uint64_t digits = 0;
  int scale = 0;
  if (places >= 0 && places <= 22 && FifteenDigits(std::fabs(value), &digits, &scale)) {
    static_assert(1000000000000000ULL < (std::uint64_t{1} << 53), "15 digits are a double exactly");
    // Both operands are doubles exactly, so one division is the nearest double to the decimal.
    Real magnitude;
    if (scale <= places) {
      magnitude = static_cast<Real>(digits) / kPowersOfTen[scale];
    } else {
      const int cut = scale - places;  // decimal digits rounded off, halves away from zero
      if (cut > 15) return 0;          // digits <= 10^15 lie below half of 10^cut
      const auto step = static_cast<std::uint64_t>(kPowersOfTen[cut]);
      std::uint64_t kept = digits / step;
      const std::uint64_t rest = digits % step;
      if (rest >= step - rest) ++kept;
      if (kept == 0) return 0;  // the decimal path's zero carries no sign
      magnitude = static_cast<Real>(kept) / kPowersOfTen[places];
    }
    return value < 0 ? -magnitude : magnitude;
  }
  return Decimal::FromReal(value).Rounded(places).ToReal();
}

}  // namespace tolvs
