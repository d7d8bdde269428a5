// Exact base-ten numbers: the host's decimal arithmetic.
//
// A Decimal is coefficient × 10^exponent with a coefficient of at most 36 digits. A REAL enters through its
// decimal text at 15 significant digits, the digits a double reliably carries, so 0.1 is exactly one tenth.
// Sums and products are exact while they fit in 36 digits; beyond that the lowest digits are rounded off,
// far below anything a REAL could carry back. Rounding is to a count of decimal places, halves away from
// zero.
#ifndef TOLVS_HOST_DECIMAL_H_
#define TOLVS_HOST_DECIMAL_H_

#include <string>

#include "host/types.h"

namespace tolvs {

class Decimal {
 public:
  __extension__ typedef __int128 Coefficient;

  Decimal() = default;
  static Decimal FromInteger(long long value);
  // The REAL's decimal text at 15 significant digits; a value that is not finite reads as 0.
  static Decimal FromReal(Real value);
  // Parses "[-]digits[.digits]"; false when the text is not such a number.
  static bool Parse(std::string_view text, Decimal* out);

  Decimal operator+(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;
  // The quotient rounded to `places` decimal places; `divisor` must not be zero.
  Decimal DividedBy(const Decimal& divisor, int places) const;
  // Rounded to `places` decimal places (negative places round to tens, hundreds...), halves away from zero.
  Decimal Rounded(int places) const;

  Decimal operator-() const { return Decimal(-coefficient_, exponent_); }

  bool IsZero() const { return coefficient_ == 0; }
  // -1, 0 or 1 as the number is below, at or above zero.
  int Sign() const { return coefficient_ < 0 ? -1 : coefficient_ > 0 ? 1 : 0; }
  // The nearest REAL.
  Real ToReal() const;
  // Fixed notation with exactly `places` decimals (rounded), no grouping: "-1234.50".
  std::string ToFixed(int places) const;
  // Fixed notation with as many decimals as the value has, no trailing zeros or point; -0 is "0".
  std::string ToText() const;

  bool operator==(const Decimal& other) const;

 private:
  Decimal(Coefficient coefficient, int exponent) : coefficient_(coefficient), exponent_(exponent) {}
  Decimal Normalized() const;

  Coefficient coefficient_ = 0;
  int exponent_ = 0;
};

// ROUND(x, step) for step = 10^-places: x through its 15-digit decimal text, rounded halves away from zero,
// back to a REAL. A value that is not finite is returned as it is.
Real RoundReal(Real value, int places);

// A decimal field with a fixed count of places: a value stored into it keeps `Places` decimals (rounded at
// the next place, halves away from zero).
template <int Places>
class FixedDecimal {
 public:
  static constexpr int kPlaces = Places;
  FixedDecimal() = default;
  explicit FixedDecimal(const Decimal& value) : value_(value.Rounded(Places)) {}
  FixedDecimal& operator=(const Decimal& value) {
    value_ = value.Rounded(Places);
    return *this;
  }
  FixedDecimal& operator=(Real value) { return *this = Decimal::FromReal(value); }
  const Decimal& value() const { return value_; }
  Real ToReal() const { return value_.ToReal(); }

 private:
  Decimal value_;
};

}  // namespace tolvs

#endif  // TOLVS_HOST_DECIMAL_H_
