// A period past what the payroll holds, made ready on a schedule's scratch copy: a payroll type's period that
// CPR has no row for gets its days from the type's nearest period, and a month past the last rate MNDC holds
// for the loan's currency takes the last known rate.
#ifndef TOLVS_PAYROLL_SCHEDULE_FUTURE_PERIOD_H_
#define TOLVS_PAYROLL_SCHEDULE_FUTURE_PERIOD_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Makes the period's CPR row when there is none, from the type's last period before it (or its first after
// it): the same days of the month, the last day of a month kept the last; *made_up is true when it was made.
// Refuses a type without any CPR row, and a period to follow without a first day F_INI or a last day F_FIN.
Status EnsurePeriod(Database& scratch, const std::string& type, int year, int month, bool* made_up);

// A month after the last rate MNDC holds (the scratch copy holds only the loan's currency) takes the last
// known rate: a copy of the latest row, dated the month's first day, is added; *carried is true when it was.
// A month inside the known rates keeps what it has, as a run would find it.
Status EnsureRate(Database& scratch, int year, int month, bool* carried);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_FUTURE_PERIOD_H_
