/*
 * Converts between day serials, civil dates and ISO text by counting days from one origin. Both
 * text functions go through the two serial conversions, so they share that origin.
 */
#include "host/day_serial.h"

#include <charconv>
#include <cstdio>

namespace tolvs {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;

constexpr std::chrono::year_month_day kOrigin{year{1800}, month{12}, day{28}};  // serial 0

// Gives -1 at the first character that is not a digit, which the lower bounds in ParseIsoDate then
// reject. The callers pass at most four characters, so the value cannot overflow.
int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

DaySerial ToDaySerial(std::chrono::year_month_day date) {
  return static_cast<DaySerial>((sys_days(date) - sys_days(kOrigin)).count());
}

std::chrono::year_month_day ToCivil(DaySerial serial) {
  return std::chrono::year_month_day(sys_days(kOrigin) + std::chrono::days(serial));
}

std::optional<DaySerial> ParseIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int y = Digits(text.substr(0, 4));
  const int m = Digits(text.substr(5, 2));
  const int d = Digits(text.substr(8, 2));
  // This comes before the casts to unsigned, which a -1 must not reach. Starting at 1801 keeps
  // serials positive: 1 January 1801 is serial 4.
  if (y < 1801 || m < 1 || d < 1) return std::nullopt;
  const std::chrono::year_month_day date{year{y}, month{static_cast<unsigned>(m)},
                                         day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return ToDaySerial(date);
}

std::string FormatIsoDate(DaySerial serial) {
  if (IsEmptyDate(serial)) return {};
  const auto date = ToCivil(serial);
  const int y = static_cast<int>(date.year());
  const auto m = static_cast<unsigned>(date.month());
  const auto d = static_cast<unsigned>(date.day());
  // A fifth digit would make put write before the start of the ten-character text.
  if (y > 9999) {  // more digits than the form's four
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", y, m, d);
    return buffer;
  }
  // Written in place, field by field: a run writes two dates of every loan it keeps a record of.
  std::string text = "0000-00-00";
  // Fills leftwards from just before `end` and stops when the value runs out, so the template's
  // zeros stay as padding: month 3 with end 7 writes only index 6, giving "03".
  const auto put = [&text](std::size_t end, unsigned value) {
    for (std::size_t at = end; value != 0; value /= 10) text[--at] = static_cast<char>('0' + value % 10);
  };
  put(4, static_cast<unsigned>(y));
  put(7, m);
  put(10, d);
  return text;
}

}  // namespace tolvs
