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

// The journal of `rows`, the entries of one period, with each type's date from `dates` (CPR.F_FIN as
// stored). A concept without a mapping is refused, naming it and how many entries carry it; so are a type
// without a date or with one that is not a date YYYY-MM-DD, and an amount too large for cents in 62 bits,
// naming the concept and type.
Status MakeJournal(const std::vector<EntryRow>& rows, const AccountMap& map, bool by_loan,
                   const std::map<std::string, std::string>& dates, const std::string& period,
                   std::vector<JournalTransaction>* journal);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_JOURNAL_JOURNAL_POSTINGS_H_
