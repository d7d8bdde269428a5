// A REAL written as text in trace lines.
#ifndef TOLVS_HOST_REAL_TEXT_H_
#define TOLVS_HOST_REAL_TEXT_H_

#include <string>

#include "host/types.h"

namespace tolvs {

// Fixed notation without exponent, at most 15 significant digits, trailing zeros and a trailing point
// dropped; -0 is "0". Values that are not finite are "nan", "inf" and "-inf".
std::string RealToText(Real value);

}  // namespace tolvs

#endif  // TOLVS_HOST_REAL_TEXT_H_
