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
  if (y < 1801 || m < 1 || d < 1) return std::nullopt;
  const std::chrono::year_month_day date{year{y}, month{static_cast<unsigned>(m)},
                                         day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return ToDaySerial(date);
}

std::string FormatIsoDate(DaySerial serial) {
  if (IsEmptyDate(serial)) return {};
  const auto date = ToCivil(serial);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

}  // namespace tolvs
