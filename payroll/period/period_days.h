// The days of a payroll type's period that CPR does not hold yet, made from one it holds: the same days of
// the month, a month's last day kept the last, and a day the month lacks its last day. Both the schedule's
// made-up periods and `tolvs periods add` follow this one rule.
#ifndef TOLVS_PAYROLL_PERIOD_PERIOD_DAYS_H_
#define TOLVS_PAYROLL_PERIOD_PERIOD_DAYS_H_

#include <string>

namespace tolvs::payroll {

// The day of (year, month) that stands to it as `day` (ISO YYYY-MM-DD) stands to the period (from_year,
// from_month): day 15 of the month after, the last day of the month after when `day` is its month's last, and
// day 31 of March followed into April its day 30. The day may lie in another month than its period (a period
// 2024-03 from 2024-02-26 to 2024-03-25): it moves by as many months as the period does. Answers "" when
// `day` is not a date.
std::string FollowedDay(const std::string& day, int from_year, int from_month, int year, int month);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_PERIOD_DAYS_H_
