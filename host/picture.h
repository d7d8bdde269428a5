// The host's display pictures, as the module uses them.
#ifndef TOLVS_HOST_PICTURE_H_
#define TOLVS_HOST_PICTURE_H_

#include <string>

#include "host/decimal.h"
#include "host/types.h"

namespace tolvs {

// "d6.": "dd.mm.yyyy"; an empty date (serial 0 or less) writes as an empty text.
std::string PictureD6(DaySerial date);

// "n04" and "n02": a whole number with leading zeros to `width` positions; a minus sign takes one of them. A
// number too wide for the picture is written in full rather than lost.
std::string PictureZeroFilled(Long value, int width);

// "nW.D": the number rounded to D decimals (halves away from zero), right-aligned in W positions, no
// thousands grouping; zero is written as digits. A number too wide is written in full rather than lost.
std::string PictureNumber(const Decimal& value, int width, int decimals);
inline std::string PictureNumber(Real value, int width, int decimals) {
  return PictureNumber(Decimal::FromReal(value), width, decimals);
}

}  // namespace tolvs

#endif  // TOLVS_HOST_PICTURE_H_
