// The payroll calendar: every period CPR holds, with what has become of it. A period is open while it has no
// entries, run once a run left entries in TAB_N (or, every amount of it cut or deferred, only its shortfall
// in LIQ_FALTA) and closed once `tolvs close` recorded it in CIE.
#ifndef TOLVS_PAYROLL_CALENDAR_PERIOD_CALENDAR_H_
#define TOLVS_PAYROLL_CALENDAR_PERIOD_CALENDAR_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

enum class PeriodState { Open, Run, Closed };
// "open", "run" or "closed", as the reports print it.
const char* StateName(PeriodState state);

struct CalendarPeriod {
  std::string type;
  int year = 0;
  int month = 0;
  int period = 1;                   // CPR.PERIODO within the month
  std::string first_day, last_day;  // CPR.F_INI and CPR.F_FIN as YYYY-MM-DD; "" when NULL
  PeriodState state = PeriodState::Open;
  std::string closed_at;  // CIE.F_CIERRE of a closed period, in UTC; "" otherwise
  long entries = 0;       // TAB_N rows of the period
  long loans = 0;         // loans with entries in the period
};

// Every CPR period of `type` (empty: of every type), by type, year, month and period, in a read transaction.
// Refuses a type that has neither a TNM row nor a CPR period, naming it.
Status ReadCalendar(Database& db, const std::string& type, std::vector<CalendarPeriod>* periods);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CALENDAR_PERIOD_CALENDAR_H_
