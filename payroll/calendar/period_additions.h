// New periods at the end of a payroll type's calendar: each month after the type's last CPR period up to the
// month asked for gets a CPR row whose days follow that last period's (period_days.h), and the months'
// currency rates may come with them from a CSV file of MNDC rows; all in one transaction, or nothing.
#ifndef TOLVS_PAYROLL_CALENDAR_PERIOD_ADDITIONS_H_
#define TOLVS_PAYROLL_CALENDAR_PERIOD_ADDITIONS_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct PeriodsToAdd {
  std::string type;
  int through_year = 0;
  int through_month = 0;
  std::string
      rates_path;  // a CSV file of MNDC rows (ORIGEN, FECHA, TASA, TASA_PROY), imported as well; or ""
};

struct AddedPeriods {
  int last_year = 0, last_month = 0;  // the type's last period before the additions
  std::vector<std::string> months;    // the periods added, "2024-07" (and "2024-07/2"), in order
  long rates = 0;                     // MNDC rows added
};

// Refuses a type without a TNM row or without any CPR period to follow, a last period without a first or a
// last day, and a month before the type's last period; a month that is its last period adds nothing.
Status AddPeriods(Database& db, const PeriodsToAdd& request, AddedPeriods* added);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CALENDAR_PERIOD_ADDITIONS_H_
