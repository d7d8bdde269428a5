// The order a payroll type's periods keep once closes begin, from what CIE records: which period is closed
// and when, and the checks that a run, a close and a reopen make against the periods before and after theirs.
#ifndef TOLVS_PAYROLL_PERIOD_PERIOD_ORDER_H_
#define TOLVS_PAYROLL_PERIOD_PERIOD_ORDER_H_

#include <optional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// The key of a period in CIE, CIE_VAL and TAB_N: type, year, month.
std::vector<Value> PeriodKey(const std::string& type, int year, int month);
// "payroll type 'M', period 2024-03", for messages.
std::string TypePeriod(const std::string& type, int year, int month);

// When the type's period was closed, or nothing.
Status ClosedAt(Database& db, const std::string& type, int year, int month, std::optional<std::string>* at);
// Whether the database has the tables of closes (a database made before closes has none).
bool HasCloseTables(Database& db, Status* status);
// Refuses a close of the period while an earlier run period of the type is open, a later one closed, or a
// later one already run.
Status CheckCloseOrder(Database& db, const std::string& type, int year, int month);
// Refuses a reopen while a later period of the type is closed.
Status LaterClosed(Database& db, const std::string& type, int year, int month);
// Refuses to run a period of `type` that is closed (naming when), one before a closed period, and one after
// a run period still open once the type has closes. A database without CIE has no closed period.
Status CheckNotClosed(Database& db, const std::string& type, int year, int month);

// The periods of `type` in CPR after its last closed one and before the period, that were never run (no
// entries), as "2024-04", in order; none when the type has no closed period. A run warns of them and a close
// refuses them: the loans would skip a month of interest and capital that the payroll did not skip.
Status NeverRunBefore(Database& db, const std::string& type, int year, int month,
                      std::vector<std::string>* months);
// "payroll type 'M', period 2024-06: 2024-04 and 2024-05, after the type's last closed period, were never
// run; ...", with what to do.
std::string GapMessage(const std::string& type, int year, int month, const std::vector<std::string>& months);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_PERIOD_ORDER_H_
