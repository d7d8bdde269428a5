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

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_LOAN_REWRITE_H_
