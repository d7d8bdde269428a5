// Reading the entries of a period from TAB_N: which entries a query selects, and what it refuses.
#ifndef TOLVS_PAYROLL_ENTRIES_PERIOD_ENTRIES_H_
#define TOLVS_PAYROLL_ENTRIES_PERIOD_ENTRIES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// One TAB_N row.
struct EntryRow {
  std::string type;
  int64_t year = 0;
  int64_t month = 0;
  int64_t sequence = 0;
  std::string employee;
  std::string loan;
  std::string concept_code;
  double amount = 0;
  int64_t period = 1;  // PERIODO
};

// Which entries: a period, of one payroll type when `type` is not empty, of these loans when `loans` is not.
struct EntriesQuery {
  int year = 0;
  int month = 0;
  std::string type;
  std::vector<std::string> loans;
  int period = 1;  // PERIODO within the month
};

// Refuses what `tolvs run` would refuse for the same period: a payroll type without its TNM row or without
// the period in CPR, a loan that has no row in MSP (unless the period holds entries of it still) or is of
// another type than the one asked for, and a period outside 1801-01 to 9999-12.
Status CheckEntriesQuery(Database& db, const EntriesQuery& query);

// Called with each row read; the row lives for the call only. A failure stops the reading and is its outcome.
using EntryVisitor = std::function<Status(const EntryRow&)>;

// Calls `each` with every TAB_N row the query selects, one row in memory at a time: by type and sequence, or
// in whatever order the database reads them fastest when `by_sequence` is false (a pass that only checks or
// measures). An amount that is not a finite number is refused, naming the entry; rows before it have been
// seen.
Status EachEntry(Database& db, const EntriesQuery& query, bool by_sequence, const EntryVisitor& each);

// The TAB_N rows the query selects, by type and sequence, as EachEntry reads them.
Status ReadEntries(Database& db, const EntriesQuery& query, std::vector<EntryRow>* rows);

// What an empty answer means, for standard error: "no entries for period 2024-03 of type M: ...".
std::string NoEntriesNote(const EntriesQuery& query);

// How an entry is named in a message: "TAB_N entry M 12 (loan 'P-0001')".
std::string EntryName(const EntryRow& r);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ENTRIES_PERIOD_ENTRIES_H_
