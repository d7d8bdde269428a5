/*
 * Splits an ISO date into year, month and day, measures how many months it lies from the old
 * period, applies that offset to the new period and writes the result back as ISO text.
 */
#include "payroll/period/period_days.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "host/day_serial.h"

namespace tolvs::payroll {
namespace {

bool IsLastOfMonth(const std::chrono::year_month_day& d) {
  return d.day() == std::chrono::year_month_day_last{d.year() / d.month() / std::chrono::last}.day();
}

// Day `day` of the month `months` after (year, month), the last day when `last` or when the month is shorter.
std::string DayOf(int year, int month, int months, unsigned day, bool last) {
  using namespace std::chrono;
  // Adding months carries the year: 2025-01 with `months` -1 gives 2024-12.
  const year_month ym =
      year_month{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}} +
      std::chrono::months{months};
  const unsigned days = static_cast<unsigned>(year_month_day_last{ym / std::chrono::last}.day());
  const year_month_day date{ym / std::chrono::day{last ? days : std::min(day, days)}};
  return FormatIsoDate(ToDaySerial(date));
}

// Negative when the date lies before its period's month: 2024-12-26 against 2025-01 gives -12 + 12
// - 1 = -1.
int MonthsBetween(const std::chrono::year_month_day& from, int year, int month) {
  return (static_cast<int>(from.year()) - year) * 12 + static_cast<int>(static_cast<unsigned>(from.month())) -
         month;
}

}  // namespace

std::string FollowedDay(const std::string& day, int from_year, int from_month, int year, int month) {
  const std::optional<DaySerial> serial = ParseIsoDate(day);
  if (!serial) return "";
  const std::chrono::year_month_day civil = ToCivil(*serial);
  // The last-day test looks at the source month: 2023-02-28 moves into March as the 31st, but
  // 2024-02-28, in a leap year, as the 28th.
  return DayOf(year, month, MonthsBetween(civil, from_year, from_month), static_cast<unsigned>(civil.day()),
               IsLastOfMonth(civil));
}

}  // namespace tolvs::payroll
