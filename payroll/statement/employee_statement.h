// What the payroll knows of one employee's loans, read for the employee's statement: each loan's terms, the
// deductions of each period by kind (from TAB_N and the class's concepts), the balance after each closed
// period (from the close's records), the schedule ahead to the payoff month, and the next period explained.
// The records are read in one read transaction, the schedule and the explanation each in their own; nothing
// is written.
#ifndef TOLVS_PAYROLL_STATEMENT_EMPLOYEE_STATEMENT_H_
#define TOLVS_PAYROLL_STATEMENT_EMPLOYEE_STATEMENT_H_

#include <optional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/schedule/loan_schedule.h"

namespace tolvs::payroll {

// A month as year * 12 + month - 1, so that months compare and follow one another.
int MonthIndex(int year, int month);

struct StatementRequest {
  std::string employee;
  std::optional<int> from, to;  // MonthIndex of the first and last period shown; none: every period
  std::string module_path;      // empty: libtolvs.so beside the executable
};

// A loan's terms as MSP and CMP hold them now.
struct StatementTerms {
  std::string loan, employee, loan_class, type;
  std::string start;       // MSP.F_INICIO, YYYY-MM-DD, or empty
  double principal = 0;    // MSP.VALOR
  double rate = 0;         // MSP.I, percent a year
  double installment = 0;  // MSP.CUOTA
  long term = 0;           // MSP.PLAZO, days
  long elapsed = 0;        // MSP.TRANSCURRIDO, days
  long amortization = 0;   // MSP.AMORTIZACION, days an installment
  std::optional<double>
      installments_left;  // (PLAZO - TRANSCURRIDO) / AMORTIZACION; none without AMORTIZACION
  double balance = 0;     // SLD.SALDO under the capital concept now (no row: 0)
  double overdue = 0;     // SLD.SALDO_MORA of that row: what was owed and not deducted, part of the balance
  // The class's concepts as entries carry them (their first 4 bytes).
  std::string capital_code, interest_code, insurance_code, late_code;
  std::string recovery_code;  // CMP.CPTO_REC, arrears recovered; empty when blank or not in the database
};

// One period's deductions of a loan, by kind.
struct StatementPeriod {
  std::string type;
  int year = 0, month = 0;
  bool closed = false;
  double capital = 0, interest = 0, insurance = 0, late_interest = 0;
  double recovered = 0;     // arrears recovered, under the class's recovery concept
  double other = 0;         // entries under none of the class's concepts (the class changed since)
  double not_deducted = 0;  // computed but more than the pay could bear (LIQ_FALTA, cut by the cap): owed
  double deferred = 0;      // computed and held back by an approved deferral
  double total = 0;
  std::optional<double> balance_after;  // the capital balance the close left; only for a closed period
};

struct LoanStatement {
  StatementTerms terms;
  std::vector<StatementPeriod> periods;  // in month order, within the request's months
  bool has_ahead = false;                // a schedule was projected
  Schedule ahead;                        // from the next period not closed until paid (or the most periods)
  std::string ahead_note;                // why there is no schedule ahead, when there is none
  std::vector<std::string> next_explained;  // the first period ahead in the employee's words, when in CPR
};

struct EmployeeStatement {
  std::string employee;
  std::vector<LoanStatement> loans;  // in loan order
};

// The loan events the schedule ahead shows, in month order: those of its periods, then those recorded for
// months after its last period.
std::vector<ScheduleEvent> EventsAhead(const Schedule& ahead);

// Reads the statement of `request.employee`. Refuses an employee without any loan in MSP (naming it), an
// entry amount or stored balance that is not a finite number (naming the loan and the period), and whatever
// the schedule or the explanation of a loan refuses (naming the loan).
Status ReadEmployeeStatement(Database& db, const StatementRequest& request, EmployeeStatement* out);

// The loans of `employee` in loan order, their terms only; refuses an employee without loans, naming it.
Status ReadLoanTerms(Database& db, const std::string& employee, std::vector<StatementTerms>* loans);
// The loan's entries by period, every period of its entries, with each closed one marked and its balance
// after the close.
Status ReadLoanPeriods(Database& db, const StatementTerms& terms, std::vector<StatementPeriod>* periods);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_STATEMENT_EMPLOYEE_STATEMENT_H_
