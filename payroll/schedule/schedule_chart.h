// `tolvs schedule --chart`: the schedule drawn as an SVG image. The closing balance is a line on the left
// axis; each period's interest, capital and insurance are bars stacked on the right axis; periods not in CPR
// are drawn lighter. Each bar and the line carry the amounts they stand for (data-amount, data-balances), and
// the axes their scale (data-top over the plot's height), so the picture can be checked against the numbers.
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
