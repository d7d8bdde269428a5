// Reading the loans of a run: MSP with its loan request (MAM) and its balance under its class's capital
// concept (SLD), one row a loan, in key order.
#ifndef TOLVS_PAYROLL_LOAN_READS_LOAN_SOURCE_H_
#define TOLVS_PAYROLL_LOAN_READS_LOAN_SOURCE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/adapter/loan_row.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/field_reader.h"

namespace tolvs::payroll {

// The loans a run computes, a page at a time.
class LoanSource {
 public:
  LoanSource() = default;
  LoanSource(const LoanSource&) = delete;
  LoanSource& operator=(const LoanSource&) = delete;
  virtual ~LoanSource() = default;

  // Replaces *page with the next loans in key order; an empty page is the end.
  virtual Status Next(std::vector<LoanRow>* page) = 0;
};

// Every loan of payroll type `type` (every type when empty), a page at a time so that memory does not grow
// with the period. With `keys_only` only MSP.N_PRESTAMO is read, for computers that read the rest themselves.
// With `committed`, the pages are read on what is committed where the backend can (CommittedReads), so that
// reading them does not wait for the writes the run queued: for a run that computes each loan with what a
// rerun put back (CallModule), as worker processes do, whose connections see nothing of the run's, and whose
// writes leave the keys after its last page as they were.
std::unique_ptr<LoanSource> PagedLoans(Database& db, std::string type, bool keys_only,
                                       bool committed = false);
// Every loan of payroll type `type` in the order of its employee (MSP.EMPLEADO), then its number, a page at
// a time: the order a capped type's run takes an employee's loans together in. With `keys_only` only
// MSP.N_PRESTAMO and MSP.EMPLEADO are read.
std::unique_ptr<LoanSource> EmployeeOrderedLoans(Database& db, std::string type, bool keys_only);
// The loans of each source in turn.
std::unique_ptr<LoanSource> ChainedLoans(std::vector<std::unique_ptr<LoanSource>> sources);
// The loans given, as one page.
std::unique_ptr<LoanSource> GivenLoans(std::vector<LoanRow> loans);

// Every loan of payroll type `type` (every type when empty) in key order, read as a run reads it but with
// every value a field cannot hold listed instead of failing at the first: `visit` gets each loan with its
// stored key and refusals (none for a loan the run takes); a failure it returns ends the scan.
using LoanVisitor = std::function<Status(const LoanRow&, const std::string& stored_key,
                                         const std::vector<FieldReader::Refusal>&)>;
Status ScanLoans(Database& db, const std::string& type, const LoanVisitor& visit);

// The loan stored under `key`, appended to *loans (nothing when there is none).
Status ReadLoan(Database& db, std::string_view key, std::vector<LoanRow>* loans);
// The loans with keys from `first` to `last` of payroll type `type` (every type when empty), appended to
// *loans in key order.
Status ReadLoanRange(Database& db, std::string_view first, std::string_view last, const std::string& type,
                     std::vector<LoanRow>* loans);
// The loans stored under `keys` of payroll type `type` (every type when empty), appended to *loans in key
// order.
Status ReadLoanKeys(Database& db, const std::vector<std::string>& keys, const std::string& type,
                    std::vector<LoanRow>* loans);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_READS_LOAN_SOURCE_H_
