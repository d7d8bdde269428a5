/*
 * Writes a REAL through Decimal, naming non-finite values first because FromReal reads them as 0.
 */
#include "host/real_text.h"

#include <cmath>

#include "host/decimal.h"

namespace tolvs {

std::string RealToText(Real value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return Decimal::FromReal(value).ToText();
}

}  // namespace tolvs
