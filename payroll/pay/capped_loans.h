// The loans a run of some loans computes when their type is capped: an employee's loans share the capacity,
// so a loan is not run alone. The run widens to the employee's other loans of the type and says so.
#ifndef TOLVS_PAYROLL_PAY_CAPPED_LOANS_H_
#define TOLVS_PAYROLL_PAY_CAPPED_LOANS_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"
#include "payroll/pay/pay_terms.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// Adds to `loans` (the keys named for a run of the period) every other loan of the same employee and payroll
// type when that type is capped in the period, with a warning for each loan widened. A key MSP does not hold
// is left for the plan to refuse.
Status WidenToEmployees(Database& db, const PayPeriod& period, std::vector<std::string>* loans,
                        std::vector<std::string>* warnings);

// Puts the named loans of capped types together by employee (type, employee, number), after the others in
// key order, so that the cap sees each employee's loans one after another.
void GroupByEmployee(const PayTerms& terms, std::vector<LoanRow>* loans);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PAY_CAPPED_LOANS_H_
