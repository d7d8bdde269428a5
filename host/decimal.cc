#include "host/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "host/fifteen_digits.h"

namespace tolvs {
namespace {

using Coefficient = Decimal::Coefficient;

constexpr int kMaxDigits = 36;

Coefficient Pow10(int n) {
  Coefficient p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

const Coefficient kLimit = Pow10(kMaxDigits);  // coefficients stay below this in magnitude

Coefficient Abs(Coefficient v) { return v < 0 ? -v : v; }

// value / 10^n rounded halves away from zero; 0 when the shift is past every digit.
Coefficient ShiftRight(Coefficient value, int n) {
  if (n <= 0) return value;
  if (n > kMaxDigits + 1) return 0;
  const Coefficient divisor = Pow10(n);
  Coefficient q = value / divisor;
  const Coefficient r = Abs(value % divisor);
  if (r >= divisor - r) q += value < 0 ? -1 : 1;
  return q;
}

// Integer division rounded halves away from zero.
Coefficient DivideRounded(Coefficient num, Coefficient den) {
  Coefficient q = num / den;
  const Coefficient r = Abs(num % den);
  const Coefficient d = Abs(den);
  if (r >= d - r) q += ((num < 0) != (den < 0)) ? -1 : 1;
  return q;
}

// Writes the digits of v's magnitude, most significant first, at `out` (room for 39); returns their end.
// A magnitude past 64 bits is written as its part above 10^19 and its last 19 digits, zero-filled.
char* WriteDigits(Coefficient v, char* out) {
  constexpr std::uint64_t kTen19 = 10000000000000000000ULL;
  const Coefficient m = Abs(v);
  if (m <= static_cast<Coefficient>(UINT64_MAX))
    return std::to_chars(out, out + 20, static_cast<std::uint64_t>(m)).ptr;
  out = WriteDigits(m / kTen19, out);  // below 2^127 / 10^19: 64 bits
  auto low = static_cast<std::uint64_t>(m % kTen19);
  for (int i = 18; i >= 0; --i) {
    out[i] = static_cast<char>('0' + low % 10);
    low /= 10;
  }
  return out + 19;
}

std::string CoefficientDigits(Coefficient v) {
  char buffer[40];
  return std::string(buffer, WriteDigits(v, buffer));
}

// The digits and exponent of scientific text ("-1.2345e+02") as coefficient × 10^exponent; `digits` counts
// the coefficient's digits.
Decimal::Coefficient ScientificDigits(std::string_view text, int* exponent, int* digits) {
  std::size_t at = text[0] == '-' ? 1 : 0;
  int64_t coefficient = 0;  // at most 17 digits
  *digits = 0;
  for (; text[at] != 'e'; ++at) {
    if (text[at] == '.') continue;
    coefficient = coefficient * 10 + (text[at] - '0');
    ++*digits;
  }
  ++at;  // the exponent: a sign and two or three digits
  const bool below = text[at] == '-';
  int power = 0;
  for (++at; at < text.size(); ++at) power = power * 10 + (text[at] - '0');
  *exponent = (below ? -power : power) - (*digits - 1);
  return text[0] == '-' ? -coefficient : coefficient;
}

}  // namespace

Decimal Decimal::FromInteger(long long value) { return Decimal(value, 0).Normalized(); }

Decimal Decimal::FromReal(Real value) {
  if (!std::isfinite(value) || value == 0) return Decimal();
  std::uint64_t fifteen = 0;
  int scale = 0;
  if (FifteenDigits(std::fabs(value), &fifteen, &scale)) {
    const auto coefficient = static_cast<Coefficient>(fifteen);
    return Decimal(value < 0 ? -coefficient : coefficient, -scale).Normalized();
  }
  char buffer[64];
  int exponent = 0, digits = 0;
  // The shortest text that reads back as a normal double, when it has at most 15 significant digits, is the
  // value at 15 digits: it lies within half a unit of the double's last bit of the value (2^-53 of it), far
  // less than half a step of 15 digits, so it is the 15-digit number nearest the value. It is much cheaper
  // to write. A subnormal double carries fewer bits: its shortest text may be far from its 15 digits.
  if (std::fabs(value) >= std::numeric_limits<Real>::min()) {
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const Coefficient coefficient = ScientificDigits(
        std::string_view(buffer, static_cast<std::size_t>(shortest.ptr - buffer)), &exponent, &digits);
    if (digits <= 15) return Decimal(coefficient, exponent).Normalized();
  }
  // Scientific form with 14 digits after the point: exactly 15 significant digits.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  const Coefficient coefficient = ScientificDigits(
      std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)), &exponent, &digits);
  return Decimal(coefficient, exponent).Normalized();
}

bool Decimal::Parse(std::string_view text, Decimal* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  Coefficient coefficient = 0;
  int exponent = 0;
  bool any_digit = false;
  bool after_point = false;
  for (char c : text) {
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any_digit = true;
    if (Abs(coefficient) >= kLimit / 10) {
      if (!after_point) ++exponent;  // digits past the 36th are dropped
      continue;
    }
    coefficient = coefficient * 10 + (c - '0');
    if (after_point) --exponent;
  }
  if (!any_digit) return false;
  *out = Decimal(negative ? -coefficient : coefficient, exponent).Normalized();
  return true;
}

Decimal Decimal::Normalized() const {
  Coefficient c = coefficient_;
  int e = exponent_;
  if (c > INT64_MIN && c <= INT64_MAX) {
    // Most values fit in 64 bits, where a division by ten is a multiplication.
    auto small = static_cast<std::int64_t>(c);
    if (small == 0) return Decimal();
    while (small % 10 == 0) {
      small /= 10;
      ++e;
    }
    return Decimal(small, e);
  }
  while (Abs(c) >= kLimit) {
    c = ShiftRight(c, 1);
    ++e;
  }
  if (c == 0) return Decimal();
  if (c >= INT64_MIN && c <= INT64_MAX) {
    // The usual coefficient fits in 64 bits, where dividing is far cheaper than in 128.
    auto small = static_cast<int64_t>(c);
    while (small % 10 == 0) {
      small /= 10;
      ++e;
    }
    return Decimal(small, e);
  }
  while (c % 10 == 0) {
    c /= 10;
    ++e;
  }
  return Decimal(c, e);
}

Decimal Decimal::operator+(const Decimal& other) const {
  if (IsZero()) return other;
  if (other.IsZero()) return *this;
  Decimal high = exponent_ >= other.exponent_ ? *this : other;
  Decimal low = exponent_ >= other.exponent_ ? other : *this;
  // Bring the higher exponent down while its coefficient has room, then round the lower one up to meet it.
  while (high.exponent_ > low.exponent_ && Abs(high.coefficient_) < kLimit / 10) {
    high.coefficient_ *= 10;
    --high.exponent_;
  }
  low.coefficient_ = ShiftRight(low.coefficient_, high.exponent_ - low.exponent_);
  return Decimal(high.coefficient_ + low.coefficient_, high.exponent_).Normalized();
}

Decimal Decimal::operator*(const Decimal& other) const {
  Coefficient a = coefficient_;
  Coefficient b = other.coefficient_;
  int exponent = exponent_ + other.exponent_;
  Coefficient product;
  // Both coefficients hold at most 36 digits; drop the lowest digits of the longer until the product fits.
  while (__builtin_mul_overflow(a, b, &product) || Abs(product) >= kLimit * 10) {
    if (Abs(a) >= Abs(b)) {
      a = ShiftRight(a, 1);
    } else {
      b = ShiftRight(b, 1);
    }
    ++exponent;
  }
  return Decimal(product, exponent).Normalized();
}

Decimal Decimal::DividedBy(const Decimal& divisor, int places) const {
  if (divisor.IsZero() || IsZero()) return Decimal();
  // quotient coefficient = this.c × 10^shift / divisor.c at exponent -places.
  int shift = exponent_ - divisor.exponent_ + places;
  Coefficient num = coefficient_;
  Coefficient den = divisor.coefficient_;
  while (shift > 0 && Abs(num) < kLimit) {
    num *= 10;
    --shift;
  }
  while (shift < 0 && Abs(den) < kLimit) {
    den *= 10;
    ++shift;
  }
  if (shift < 0) return Decimal();  // the quotient lies below the last place asked for
  // Room ran out before all places were reached: the remaining places are zeros of a huge quotient.
  return Decimal(DivideRounded(num, den), -places + shift).Normalized();
}

Decimal Decimal::Rounded(int places) const {
  if (exponent_ >= -places) return *this;
  return Decimal(ShiftRight(coefficient_, -places - exponent_), -places).Normalized();
}

Real Decimal::ToReal() const {
  if (IsZero()) return 0;
  // A coefficient below 2^53 and a power of ten up to 10^22 are doubles exactly: one multiplication or
  // division gives the nearest double, as reading the text would.
  if (Abs(coefficient_) < (Coefficient{1} << 53) && exponent_ >= -22 && exponent_ <= 22) {
    const auto c = static_cast<Real>(coefficient_);
    return exponent_ >= 0 ? c * kPowersOfTen[exponent_] : c / kPowersOfTen[-exponent_];
  }
  char text[64];  // sign, 39 digits, 'e' and the exponent
  char* end = text;
  if (coefficient_ < 0) *end++ = '-';
  end = WriteDigits(coefficient_, end);
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, exponent_).ptr;
  Real value = 0;
  const auto result = std::from_chars(text, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Past the REAL range: an overflow is infinite, an underflow is zero.
    if (exponent_ > 0) return coefficient_ < 0 ? -HUGE_VAL : HUGE_VAL;
    return 0;
  }
  return value;
}

std::string Decimal::ToFixed(int places) const {
  const Decimal r = Rounded(places);
  std::string digits = CoefficientDigits(r.coefficient_);
  // The digits at exponent r.exponent_, made to end exactly at the last of `places` decimals.
  if (r.exponent_ > 0) digits.append(static_cast<std::size_t>(r.exponent_), '0');
  const int decimals = r.exponent_ < 0 ? -r.exponent_ : 0;
  if (decimals < places) digits.append(static_cast<std::size_t>(places - decimals), '0');
  const std::size_t fraction = static_cast<std::size_t>(places);
  std::string out;
  if (r.coefficient_ < 0) out += '-';
  if (digits.size() <= fraction) {
    out += '0';
    if (fraction > 0) {
      out += '.';
      out.append(fraction - digits.size(), '0');
      out += digits;
    }
    return out;
  }
  out.append(digits, 0, digits.size() - fraction);
  if (fraction > 0) {
    out += '.';
    out.append(digits, digits.size() - fraction, fraction);
  }
  return out;
}

std::string Decimal::ToText() const { return ToFixed(exponent_ < 0 ? -exponent_ : 0); }

bool Decimal::operator==(const Decimal& other) const {
  const Decimal a = Normalized();
  const Decimal b = other.Normalized();
  return a.coefficient_ == b.coefficient_ && (a.coefficient_ == 0 || a.exponent_ == b.exponent_);
}

}  // namespace tolvs
