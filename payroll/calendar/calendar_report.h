// The payroll calendar printed: a table aligned by characters, CSV or JSON, one period a row, with the
// columns type, year, month, first_day, last_day, state, closed_at, entries and loans in that order. JSON
// carries only UTF-8: a type code that is not is refused, naming it, and nothing is printed.
#ifndef TOLVS_PAYROLL_CALENDAR_CALENDAR_REPORT_H_
#define TOLVS_PAYROLL_CALENDAR_CALENDAR_REPORT_H_

#include <ostream>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/calendar/period_calendar.h"
#include "payroll/entries/entries_report.h"

namespace tolvs::payroll {

Status PrintCalendar(const std::vector<CalendarPeriod>& periods, ReportFormat format, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CALENDAR_CALENDAR_REPORT_H_
