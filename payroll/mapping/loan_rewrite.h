// The statement that stores a loan the module rewrote, derived from the MSP table's description and bound
// from the record.
#ifndef TOLVS_PAYROLL_MAPPING_LOAN_REWRITE_H_
#define TOLVS_PAYROLL_MAPPING_LOAN_REWRITE_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"

namespace tolvs::payroll {

// "UPDATE MSP SET <every column> = ? ... WHERE N_PRESTAMO = ?", the columns in the table's order.
const std::string& LoanRewriteStatement();
// The values of LoanRewriteStatement for `loan`, stored over the row whose key is `stored_key` (the key the
// loan was read under; the module may change the record's own).
std::vector<Value> LoanRewriteValues(const MspRecord& loan, std::string_view stored_key);

// A rewrite as a run stores it, for a loan read under `stored_key` with payroll type `stored_type` and
// employee `stored_employee`, each as read (such a value read from a row holds no trailing spaces: the
// reader refuses them). When the module left all three as they were and MSP's key and index columns are
// among them, the statement leaves those columns out, as they already hold what the full statement would
// store (SQLite then rewrites no index entry); otherwise it is LoanRewriteStatement.
struct LoanRewrite {
  const RowUpdate* update = nullptr;  // its statement, in update->sql
  std::vector<Value> values;
};
LoanRewrite RewriteOf(const MspRecord& loan, std::string_view stored_key, std::string_view stored_type,
                      std::string_view stored_employee);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_LOAN_REWRITE_H_
