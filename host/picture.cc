/*
 * Formats dates and numbers as fixed-width display text. Widths are minimums: short results are
 * padded on the left and long ones are never cut.
 */
#include "host/picture.h"

#include <charconv>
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
  char digits[16];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, value < 0 ? -static_cast<long long>(value) : value).ptr;
  const std::size_t count = static_cast<std::size_t>(end - digits);
  // The minus sign uses one position: -7 at width 4 leaves room for 3 digits and gives "-007".
  const std::size_t room = static_cast<std::size_t>(width) - (value < 0 ? 1 : 0);
  std::string out = value < 0 ? "-" : "";
  if (count < room) out.append(room - count, '0');
  return out.append(digits, count);
}

std::string PictureNumber(const Decimal& value, int width, int decimals) {
  std::string text = value.ToFixed(decimals);
  // The width is compared after rounding, so a carry into a new digit is counted.
  if (text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace tolvs
