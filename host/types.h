// Scalar types of the host's records, named for what they carry.
#ifndef TOLVS_HOST_TYPES_H_
#define TOLVS_HOST_TYPES_H_

#include <cstdint>

namespace tolvs {

using Real = double;     // REAL: amounts in currency units, rates in percent a year, counts with fractions
using Long = int32_t;    // LONG: whole counts (days, periods)
using Byte = uint8_t;    // BYTE: switches and option bytes
using Amount = Real;     // an amount in currency units
using Rate = Real;       // a yearly rate in percent unless named as a fraction of a period
using DaySerial = Long;  // whole days from a fixed origin; 0 or less is an empty date

}  // namespace tolvs

#endif  // TOLVS_HOST_TYPES_H_
