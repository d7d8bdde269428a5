// What settles one loan on a given day: its balance, and the interest, insurance and late interest the module
// charges for a period cut to end on that day, worked out on a scratch copy of the loan's rows (as a schedule
// is), so nothing is written to the payroll database.
#ifndef TOLVS_PAYROLL_SCHEDULE_PAYOFF_QUOTE_H_
#define TOLVS_PAYROLL_SCHEDULE_PAYOFF_QUOTE_H_

#include <string>

#include "host/types.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct PayoffRequest {
  std::string loan;
  DaySerial date = 0;       // the day the loan is settled on
  std::string module_path;  // empty: libtolvs.so beside the executable
};

struct PayoffQuote {
  std::string loan;
  std::string type;            // MSP.TIPO_NOMINA
  DaySerial date = 0;          // the day of the quote
  DaySerial last_charged = 0;  // MSP.F_ULT_INT, or MSP.F_INICIO when none is stored
  // The payroll period the quote's period stands for (the module's year and month: the late-interest rate's
  // month), and the first day of the quote's period, which ends on `date`.
  int year = 0, month = 0;
  DaySerial period_first = 0;
  bool made_up = false;       // CPR has no row for that period: its days follow the type's nearest period
  bool interest_cut = false;  // the loan's interest period (MSP.PER_I) ran past the day and was cut to it
  long interest_days = 0;     // as the module counted them; 0 when it charged no interest
  DaySerial interest_through = 0;  // the last day interest runs to; 0 under MSP:GenNomina C or no interest
  double balance = 0;              // SLD.SALDO under the class's capital concept: what the capital must pay
  double overdue = 0;              // SLD.SALDO_MORA: the part of the balance that is overdue, within it
  double interest = 0;             // each as the module posts it for the quote's period
  double insurance = 0;
  double late_interest = 0;
  double total = 0;  // balance + interest + insurance + late interest (the overdue part is in the balance)
};

// Refuses an unknown loan, a loan whose class has no CMP row, a day before the loan's last interest date, a
// day inside or before the latest closed period of the loan's payroll type (the loan is as that close left
// it), a loan whose balance is not above 0, a payroll type without any CPR row, and whatever the module's
// call refuses. Reads `db` only.
Status QuotePayoff(Database& db, const PayoffRequest& request, PayoffQuote* quote);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_PAYOFF_QUOTE_H_
