// The period a payoff quote is computed over: the payroll type's period that holds the quote's day, cut to
// end on it, on the scratch copy; and the check that the day comes after every closed period of the type.
#ifndef TOLVS_PAYROLL_SCHEDULE_PAYOFF_PERIOD_H_
#define TOLVS_PAYROLL_SCHEDULE_PAYOFF_PERIOD_H_

#include <optional>
#include <string>

#include "host/types.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// A stored date as a serial, PostgreSQL's DATE and SQLite's text alike; nothing for NULL or blank text.
std::optional<DaySerial> StoredDay(const Value& v);

struct QuotePeriod {
  int year = 0, month = 0;  // the CPR row that was cut
  DaySerial first = 0;      // its first day; its last is the quote's day
  bool made_up = false;     // CPR had no row for it
};

// On `scratch`: makes the periods of the day's month and the month before when CPR lacks them (as a schedule
// makes up periods), takes the type's latest period that begins on or before `day`, and rewrites its row to
// end on `day`; on a period's last day the row is left as it is, so the module's call is the one the period's
// run makes. A day past that period's end (between two periods of a type that does not cover every day, as
// one paid on the first half of each month) makes the row a period of that day alone: the days of interest
// run from the last interest date to the day, which a longer period could cut at the type's TNM.DIAS_MAX.
// Refuses a type without any CPR row.
Status CutPeriodAt(Database& scratch, const std::string& type, DaySerial day, QuotePeriod* out);

// Refuses a day that is not after the last day of the type's latest closed period: the loan's balance and
// last interest date are what that close left. A database without the tables of closes has no closed period.
Status CheckAfterCloses(Database& db, const std::string& type, DaySerial day);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_PAYOFF_PERIOD_H_
