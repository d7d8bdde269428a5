// A payroll period: a month of a year and, for a type paid several times a month, which of its periods.
#ifndef TOLVS_PAYROLL_MAPPING_PAY_PERIOD_H_
#define TOLVS_PAYROLL_MAPPING_PAY_PERIOD_H_

#include <compare>
#include <cstdio>
#include <string>

namespace tolvs::payroll {

struct PayPeriod {
  int year = 0;
  int month = 0;   // 1 to 12
  int number = 1;  // CPR.PERIODO: 1, 2, ... within the month

  auto operator<=>(const PayPeriod&) const = default;
  // "2024-03" for a month's first period, "2024-03/2" for its second: a monthly payroll reads as before.
  std::string Name() const {
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d", year, month);
    return number == 1 ? std::string(text) : std::string(text) + "/" + std::to_string(number);
  }
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_PAY_PERIOD_H_
