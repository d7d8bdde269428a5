// A journal as text: a ledger that hledger reads, or CSV with one line per posting.
#ifndef TOLVS_PAYROLL_JOURNAL_JOURNAL_TEXT_H_
#define TOLVS_PAYROLL_JOURNAL_JOURNAL_TEXT_H_

#include <ostream>
#include <vector>

#include "payroll/journal/journal_postings.h"

namespace tolvs::payroll {

enum class JournalFormat { Csv, Ledger };

// Writes `journal` to `out`, amounts as units with two decimals. The ledger: one transaction per payroll
// type, each posting's concept and loan (or that it is the rounding) in its comment, control characters in
// the comments escaped. The CSV: the header date,type,period,account,concept,loan,debit,credit, then one line
// per posting, its amount under debit or credit by its sign.
void PrintJournal(const std::vector<JournalTransaction>& journal, JournalFormat format, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_JOURNAL_JOURNAL_TEXT_H_
