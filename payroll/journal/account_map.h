// The accounts `tolvs journal` posts each concept to, read from a CSV map file.
#ifndef TOLVS_PAYROLL_JOURNAL_ACCOUNT_MAP_H_
#define TOLVS_PAYROLL_JOURNAL_ACCOUNT_MAP_H_

#include <cstddef>
#include <map>
#include <string>

#include "payroll/backend/status.h"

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
// The concept of the row of prepayments (payments received outside the payroll): its debit is the account
// the money came into, its credit the loans'. A map needs it only for a period with prepayments.
inline constexpr const char* kPrepaymentConcept = "*prepayment*";

// The most bytes a map file may hold.
inline constexpr std::size_t kMostAccountMapBytes = 1 << 20;

// Reads a map file, a regular file of at most kMostAccountMapBytes (a byte order mark at its start is
// skipped): the header "concept,debit,credit", then one row per concept (a concept of at most 4
// bytes, as entries carry it; an empty one stands for entries posted without a concept), one row for
// "*rounding*" whose debit (or credit) names the rounding account, and optionally one for "*prepayment*".
// Refuses, naming the line, a concept given twice, a code longer than 4 bytes, an empty account, and an
// account name a ledger cannot read as it is (control characters, two spaces in a row, a space at an end, a
// first character that marks a posting: ; ( [ * !, text that is not UTF-8).
Status ReadAccountMap(const std::string& path, AccountMap* map);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_JOURNAL_ACCOUNT_MAP_H_
