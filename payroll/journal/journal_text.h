// A journal as text: a ledger that hledger reads, or CSV with one line per posting.
#ifndef TOLVS_PAYROLL_JOURNAL_JOURNAL_TEXT_H_
#define TOLVS_PAYROLL_JOURNAL_JOURNAL_TEXT_H_

#include <ostream>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/entries/period_entries.h"
#include "payroll/journal/journal_postings.h"
#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {

enum class JournalFormat { Csv, Ledger };

// Refuses, naming the entry, the field and the value, stored text the ledger cannot carry as it is written:
// a comma in a payroll type, a concept or (with `by_loan`) a loan, which would end its tag's value and start
// another tag, and a ';' in a payroll type, which would end the transaction's description. CSV carries them.
Status CheckLedgerText(const std::vector<EntryRow>& rows, bool by_loan);
// The same of one row.
Status CheckLedgerRow(const EntryRow& row, bool by_loan);

// Writes `journal` to `out`, amounts as units with two decimals. The ledger: one transaction per payroll
// type, each posting's concept and loan (or that it is the rounding) in its comment, control characters in
// the comments escaped. The CSV: the header date,type,period,account,concept,loan,debit,credit, then one line
// per posting, its amount under debit or credit by its sign, stored text written as `cells` says.
void PrintJournal(const std::vector<JournalTransaction>& journal, JournalFormat format, std::ostream& out,
                  CsvCells cells = CsvCells::AsStored);

// Writes a journal as PrintJournal does, a transaction or posting at a time, as WriteJournal hands them over;
// the CSV header goes out with the first call.
class JournalPrinter {
 public:
  JournalPrinter(JournalFormat format, std::ostream& out, CsvCells cells = CsvCells::AsStored)
      : format_(format), out_(out), cells_(cells) {}
  void Transaction(const JournalTransaction& t);
  void Post(const JournalTransaction& t, const Posting& p);
  // Ends the journal: the CSV header, when nothing was written.
  void Finish();
  // This printer as the sink of WriteJournal.
  JournalSink Sink();

 private:
  void Start();

  JournalFormat format_;
  std::ostream& out_;
  CsvCells cells_;
  bool started_ = false;
  long transactions_ = 0;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_JOURNAL_JOURNAL_TEXT_H_
