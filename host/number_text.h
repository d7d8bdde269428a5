// Reading numbers from text, the way the host turns a text into a number wherever one is needed.
#ifndef TOLVS_HOST_NUMBER_TEXT_H_
#define TOLVS_HOST_NUMBER_TEXT_H_

#include <string_view>

#include "host/types.h"

namespace tolvs {

// The number a text holds: optional leading and trailing spaces around "[+|-]digits[.digits][e[+|-]digits]".
// Any other text, and a number that is not finite, reads as 0.
Real ReadNumber(std::string_view text);

// A REAL as a whole number kept in one byte: cut toward zero, then its low eight bits (two's complement).
// A value that is not finite gives 0.
Byte LowByte(Real value);

// A REAL as a LONG, cut toward zero; values past the LONG range are held at its ends, and a value that is not
// finite gives 0.
Long TruncToLong(Real value);
// A REAL as a LONG, rounded halves away from zero (through its 15-digit decimal text), held as TruncToLong.
Long RoundToLong(Real value);

}  // namespace tolvs

#endif  // TOLVS_HOST_NUMBER_TEXT_H_
