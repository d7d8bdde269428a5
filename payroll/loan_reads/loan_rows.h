// What the loan sources share: the query of loans (MSP with its loan request MAM and its balance SLD under
// its class's capital concept) and the reading of its rows into LoanRow.
#ifndef TOLVS_PAYROLL_LOAN_READS_LOAN_ROWS_H_
#define TOLVS_PAYROLL_LOAN_READS_LOAN_ROWS_H_

#include <string>
#include <string_view>
#include <vector>

#include "payroll/adapter/loan_row.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/field_reader.h"

namespace tolvs::payroll {

// Loans a page holds.
constexpr int kLoanPageSize = 500;

// "SELECT M.<every MSP column>, <MAM and SLD columns named apart from MSP's>": the columns ReadLoans reads.
std::string LoanSelect();
// The query of loans whose key satisfies `bound` (such as "> ?" or "BETWEEN ? AND ?"); `where` and `tail`
// complete it. The bound is repeated on the joined tables' keys: implied by the join, but PostgreSQL does not
// carry a range over a join, and without it each page's merge join reads SLD from its first row.
std::string LoanQuery(std::string_view bound, std::string_view where = {}, std::string_view tail = {});
// The parameters of a loan query's bound: its values once for each table it bounds.
std::vector<Value> LoanParams(const std::vector<Value>& bound);

// A row's stored key and the values its fields could not hold.
struct RowRefusals {
  std::string stored_key;
  std::vector<FieldReader::Refusal> refusals;
};
// Reads the rows of a loan query into loans; the joined columns are optional (a query of keys has none). A
// value a field cannot hold fails the read, unless `refused` is given: then every row is kept, and each row's
// stored key and refusals go to the element of the same index.
Status ReadLoans(Cursor& rows, std::vector<LoanRow>* loans, std::vector<RowRefusals>* refused = nullptr);
// Reads a query of keys alone: only MSP.N_PRESTAMO of each loan is filled.
Status ReadKeys(Cursor& rows, std::vector<LoanRow>* loans);
// Runs a loan query (on what is committed, with `committed`, where the backend can) and reads its rows.
Status ReadQuery(Database& db, const std::string& sql, const std::vector<Value>& params,
                 std::vector<LoanRow>* out, bool committed = false);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_READS_LOAN_ROWS_H_
