// Day serials: dates as whole days from a fixed origin.
//
// Serial 1 is 29 December 1800, so every payroll date is far above 0; 0 or less means no date.
#ifndef TOLVS_HOST_DAY_SERIAL_H_
#define TOLVS_HOST_DAY_SERIAL_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/types.h"

namespace tolvs {

DaySerial ToDaySerial(std::chrono::year_month_day date);
// The civil date of a serial above 0.
std::chrono::year_month_day ToCivil(DaySerial serial);
inline bool IsEmptyDate(DaySerial serial) { return serial <= 0; }

// Strict ISO "YYYY-MM-DD" of a valid calendar date, years 1801 to 9999; nothing for any other text.
std::optional<DaySerial> ParseIsoDate(std::string_view text);
// "YYYY-MM-DD", or "" for an empty date.
std::string FormatIsoDate(DaySerial serial);

}  // namespace tolvs

#endif  // TOLVS_HOST_DAY_SERIAL_H_
