// A REAL's decimal text at 15 significant digits, worked out in integers where every step is exact.
// Internal to the host library: Decimal::FromReal and RoundReal read a REAL through it.
#ifndef TOLVS_HOST_FIFTEEN_DIGITS_H_
#define TOLVS_HOST_FIFTEEN_DIGITS_H_

#include <cstdint>

#include "host/types.h"

namespace tolvs {

// For a magnitude in [2^-26, 2^49): its 15 significant digits as `digits` × 10^-`scale`, rounded as
// std::to_chars rounds them (to nearest, a tie to even), with `digits` in [10^14, 10^15] and `scale` in
// [0, 22]. False for a magnitude outside that range (the caller takes the text path).
bool FifteenDigits(Real magnitude, std::uint64_t* digits, int* scale);

// 10^n for n in [0, 22], each a double exactly.
extern const Real kPowersOfTen[23];

}  // namespace tolvs

#endif  // TOLVS_HOST_FIFTEEN_DIGITS_H_
