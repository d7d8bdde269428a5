// `tolvs schedule --chart`: the schedule drawn as an SVG image for the employee whose loan it is. The balance
// left is a line on the left axis; each month's interest, capital, insurance and late interest are bars
// stacked on the right axis, each axis in the colour of what it measures; months CPR does not hold yet keep
// their colours, hatched and outlined; the payoff month is marked and named in the title, with a line under
// it when late interest goes on after it. Each bar and the line carry the amounts they stand for
// (data-amount, data-balances), the axes their scale (data-top over the plot's height), the image its payoff
// month (data-paid-in), each month with loan events a marker with their words (class event, data-event),
// and each legend entry is a group of its own (id legend-PART) so that it can be
// rendered and measured alone.
#ifndef TOLVS_PAYROLL_SCHEDULE_SCHEDULE_CHART_H_
#define TOLVS_PAYROLL_SCHEDULE_SCHEDULE_CHART_H_

#include <string>

#include "payroll/backend/status.h"
#include "payroll/schedule/loan_schedule.h"

namespace tolvs::payroll {

inline constexpr int kChartWidth = 960;
inline constexpr int kChartHeight = 540;

// The SVG document of `schedule` into *svg; refuses a loan number or payroll type that is not UTF-8.
Status ScheduleChart(const Schedule& schedule, std::string* svg);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_SCHEDULE_CHART_H_
