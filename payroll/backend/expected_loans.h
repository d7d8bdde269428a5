// What a backend whose pass-through statements cost a round trip each offers to read them ahead: told the
// loans about to be computed, it may read the rows of their pass-through statements together and answer each
// statement from them (PostgreSQL). Asked for through Database::expected_loans(); SQLite has none.
#ifndef TOLVS_PAYROLL_BACKEND_EXPECTED_LOANS_H_
#define TOLVS_PAYROLL_BACKEND_EXPECTED_LOANS_H_

#include <string>
#include <vector>

namespace tolvs::payroll {

// A loan as its pass-through statements name it: MSP.EMPLEADO and MSP.N_PRESTAMO, trailing spaces removed.
struct ExpectedLoan {
  std::string employee;
  std::string loan;
};

// Part of the Database that returned it: it lives as long as that database and is used under its thread rule.
class ExpectedLoans {
 public:
  ExpectedLoans(const ExpectedLoans&) = delete;
  ExpectedLoans& operator=(const ExpectedLoans&) = delete;

  // The loans computed next, replacing those told before. What a statement of a loan not among them reads,
  // or of one whose rows could not be read ahead, is the statement's own as it runs.
  virtual void ExpectLoans(std::vector<ExpectedLoan> loans) = 0;
  // How many pass-through statements were answered from rows read ahead, and how many queries read them,
  // since the database was opened.
  virtual long statements_answered() const = 0;
  virtual long batches_read() const = 0;

 protected:
  ExpectedLoans() = default;
  virtual ~ExpectedLoans() = default;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_EXPECTED_LOANS_H_
