// A year's certificate for an employee: the interest and insurance each loan deducted in the closed periods
// of one calendar year (a period still open or only run counts for nothing: it may change).
#ifndef TOLVS_PAYROLL_STATEMENT_YEAR_CERTIFICATE_H_
#define TOLVS_PAYROLL_STATEMENT_YEAR_CERTIFICATE_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct CertifiedLoan {
  std::string loan, loan_class;
  int closed_periods = 0;  // the closed periods of the year with entries of the loan
  double interest = 0, insurance = 0;
};

struct YearCertificate {
  std::string employee;
  int year = 0;
  std::vector<CertifiedLoan> loans;  // every loan of the employee, in loan order
};

// Refuses an employee without loans (naming it) and what the statement's records refuse.
Status ReadYearCertificate(Database& db, const std::string& employee, int year, YearCertificate* out);
// "html", "json" or "csv".
Status CertificateText(const YearCertificate& c, const std::string& format, std::string* text);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_STATEMENT_YEAR_CERTIFICATE_H_
