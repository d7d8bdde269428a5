// `tolvs journal`: a period's entries as a balanced accounting journal, from a map of concept codes to the
// accounts each is debited to and credited to.
//
// One transaction per payroll type, dated the period's last day (CPR.F_FIN). Each concept gets one credit
// posting, its total rounded to cents, and one debit posting of the same amount; with --by-loan the debit
// side is one posting per loan and concept instead, each rounded on its own, and what those roundings add up
// to beyond the concept's rounded total goes to the map's rounding account, so that the debits equal the
// credits to the cent. Rounding is halves away from zero, on the amount's decimal text (15 digits).
#ifndef TOLVS_PAYROLL_COMMANDS_JOURNAL_COMMAND_H_
#define TOLVS_PAYROLL_COMMANDS_JOURNAL_COMMAND_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "payroll/commands/entries_report.h"
#include "payroll/commands/explain_command.h"

namespace tolvs::payroll {

struct AccountPair {
  std::string debit;
  std::string credit;
};

struct AccountMap {
  std::map<std::string, AccountPair> concepts;  // by concept code as posted
  std::string rounding;                         // the account of the concept "*rounding*"
};

// The rounding row's concept in a map file.
inline constexpr const char* kRoundingConcept = "*rounding*";

// Reads a map file: the header "concept,debit,credit", then one row per concept (a concept of at most 4
// bytes, as entries carry it; an empty one stands for entries posted without a concept) and one row for
// "*rounding*" whose debit (or credit) names the rounding account. Refuses, naming the line, a concept given
// twice, a code longer than 4 bytes, an empty account, and an account name a ledger cannot read.
Status ReadAccountMap(const std::string& path, AccountMap* map);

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

// The journal of `rows`, the entries of one period, with each type's date from `dates`. A concept without a
// mapping is refused, naming it and how many entries carry it.
Status MakeJournal(const std::vector<EntryRow>& rows, const AccountMap& map, bool by_loan,
                   const std::map<std::string, std::string>& dates, const std::string& period,
                   std::vector<JournalTransaction>* journal);

enum class JournalFormat { Csv, Ledger };
void PrintJournal(const std::vector<JournalTransaction>& journal, JournalFormat format, std::ostream& out);

// Adds `tolvs journal` to `app`.
AddedCommand AddJournalCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMANDS_JOURNAL_COMMAND_H_
