#include "host/picture.h"

#include <cstdio>
#include <cstdlib>

#include "host/day_serial.h"

namespace tolvs {

std::string PictureD6(DaySerial date) {
  if (IsEmptyDate(date)) return {};
  const auto civil = ToCivil(date);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04d", static_cast<unsigned>(civil.day()),
                static_cast<unsigned>(civil.month()), static_cast<int>(civil.year()));
  return buffer;
}

std::string PictureZeroFilled(Long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

std::string PictureNumber(const Decimal& value, int width, int decimals) {
  std::string text = value.ToFixed(decimals);
  if (text.size() < static_cast<std::size_t>(width)) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace tolvs
