// One loan's schedule as text: a table that aligns its columns by characters, CSV, or JSON, with the totals,
// the payoff and the loan's recorded events the schedule does not reach.
#ifndef TOLVS_PAYROLL_SCHEDULE_SCHEDULE_REPORT_H_
#define TOLVS_PAYROLL_SCHEDULE_SCHEDULE_REPORT_H_

#include <ostream>
#include <string>

#include "payroll/backend/status.h"
#include "payroll/schedule/loan_schedule.h"

namespace tolvs::payroll {

// Writes the schedule as a table, CSV or JSON ("table", "csv", "json"); refuses JSON of a loan number that is
// not UTF-8.
Status PrintSchedule(const Schedule& schedule, const std::string& format, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_SCHEDULE_REPORT_H_
