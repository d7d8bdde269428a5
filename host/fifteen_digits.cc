#include "host/fifteen_digits.h"

#include <bit>

namespace tolvs {
namespace {

__extension__ typedef unsigned __int128 Wide;

// 10^n for n in [0, 22] as 128-bit integers (10^22 is below 2^74).
struct WidePowers {
  Wide of[23];
  constexpr WidePowers() : of() {
    of[0] = 1;
    for (int i = 1; i < 23; ++i) of[i] = of[i - 1] * 10;
  }
};
constexpr WidePowers kPowerWide;

constexpr std::uint64_t kTen15 = 1000000000000000ULL;

}  // namespace

const Real kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The magnitude is mantissa / 2^shift exactly; times 10^scale it stays below 2^53 × 2^74, so its integer
// part and remainder are exact in 128 bits.
bool FifteenDigits(Real magnitude, std::uint64_t* digits, int* scale) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  const int binary_exponent = static_cast<int>(bits >> 52) - 1023;  // magnitude in [2^b, 2^(b+1))
  if (binary_exponent < -26 || binary_exponent > 48) return false;
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int shift = 52 - binary_exponent;  // in [4, 78]
  // floor(b × log10 2) is the decimal exponent or one below it.
  const int decimal_exponent = (binary_exponent * 78913) >> 18;
  int n = 14 - decimal_exponent;
  Wide scaled = static_cast<Wide>(mantissa) * kPowerWide.of[n];
  if ((scaled >> shift) >= kTen15) {
    --n;
    scaled = static_cast<Wide>(mantissa) * kPowerWide.of[n];
  }
  std::uint64_t q = static_cast<std::uint64_t>(scaled >> shift);
  const Wide rest = scaled - (static_cast<Wide>(q) << shift);
  const Wide half = Wide{1} << (shift - 1);
  if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  *digits = q;
  *scale = n;
  return true;
}

}  // namespace tolvs
