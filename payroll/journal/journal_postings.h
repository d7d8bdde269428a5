// A period's entries as a balanced accounting journal, from a map of concept codes to the accounts each is
// debited to and credited to.
//
// One transaction per payroll type, dated the period's last day (CPR.F_FIN). Each concept gets one credit
// posting, its total rounded to cents, and one debit posting of the same amount; with --by-loan the debit
// side is one posting per loan and concept instead, each rounded on its own, and what those roundings add up
// to beyond the concept's rounded total goes to the map's rounding account, so that the debits equal the
// credits to the cent. Rounding is halves away from zero, on the amount's decimal text (15 digits).
#ifndef TOLVS_PAYROLL_JOURNAL_JOURNAL_POSTINGS_H_
#define TOLVS_PAYROLL_JOURNAL_JOURNAL_POSTINGS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/entries/entries_report.h"
#include "payroll/journal/account_map.h"

namespace tolvs::payroll {

struct Posting {
  std::string account;
  std::string concept_code;
  std::string loan;   // with --by-loan on the debit side
  int64_t cents = 0;  // debit above 0, credit below
  bool rounding = false;
};

struct JournalTransaction {
  std::string type;
  std::string date;    // YYYY-MM-DD
  std::string period;  // YYYY-MM
  std::vector<Posting> postings;
};

// The rows a journal is made of: `all` reads every row of the period, its entries by type and sequence, then
// its prepayments (as rows of kPrepaymentConcept).
struct JournalRows {
  std::function<Status(const EntryVisitor& each)> all;
};

// Where a journal goes, one transaction after the other, each followed by its postings in order.
struct JournalSink {
  std::function<void(const JournalTransaction& heading)> transaction;  // postings empty
  std::function<void(const JournalTransaction& heading, const Posting& posting)> posting;
};

// A check of each row for the form the journal is written in; nullptr checks nothing.
using JournalRowCheck = std::function<Status(const EntryRow& row)>;

// Makes the journal of the rows and hands it to `sink`, holding each concept's totals and not the rows: one
// pass over `all` sums and checks them (with `by_loan`, setting each concept's loan postings aside in a
// PostingSpill), then each transaction goes to the sink as it is made. Refuses what MakeJournal refuses, and
// then the first row in order that `check_row` refuses, before anything goes to the sink. *count gets the
// number of rows `all` read.
Status WriteJournal(const JournalRows& rows, const AccountMap& map, bool by_loan,
                    const JournalRowCheck& check_row, const std::map<std::string, std::string>& dates,
                    const std::string& period, const JournalSink& sink, long* count);

// The journal of `rows`, the entries of one period, with each type's date from `dates` (CPR.F_FIN as
// stored). A concept without a mapping is refused, naming it and how many entries carry it; so are a type
// without a date or with one that is not a date YYYY-MM-DD, and an amount too large for cents in 62 bits,
// naming the concept and type.
Status MakeJournal(const std::vector<EntryRow>& rows, const AccountMap& map, bool by_loan,
                   const std::map<std::string, std::string>& dates, const std::string& period,
                   std::vector<JournalTransaction>* journal);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_JOURNAL_JOURNAL_POSTINGS_H_
