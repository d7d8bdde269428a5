// The order a payroll type's periods keep once closes begin, from what CIE records: which period is closed
// and when, and the checks that a run, a close and a reopen make against the periods before and after theirs.
#ifndef TOLVS_PAYROLL_PERIOD_PERIOD_ORDER_H_
#define TOLVS_PAYROLL_PERIOD_PERIOD_ORDER_H_

#include <optional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

// The key of a period in CPR, CIE, CIE_VAL, TAB_N and the run's tables: type, year, month, period number.
std::vector<Value> PeriodKey(const std::string& type, const PayPeriod& period);
// The condition on that key, for a table (or alias) `of`: "T.TIPO_NOMINA = ? AND T.ANO = ? AND T.MES = ? AND
// T.PERIODO = ?"; `of` empty leaves the columns unqualified.
std::string PeriodKeyCondition(const std::string& of = "");
// The period without its type: its values (year, month, number) and "ANO = ? AND MES = ? AND PERIODO = ?".
std::vector<Value> PeriodValues(const PayPeriod& period);
std::string PeriodCondition(const std::string& of = "");
// "payroll type 'M', period 2024-03", for messages.
std::string TypePeriod(const std::string& type, const PayPeriod& period);
// The period of the row's ANO, MES and PERIODO columns, from column `first`.
PayPeriod PeriodAt(const Cursor& row, int first);
PayPeriod PeriodAt(const std::vector<Value>& row, int first);
// Periods of a type in order as one number, for comparing in SQL: "(T.ANO * 1200 + T.MES * 100 + T.PERIODO)"
// and its value for a period.
std::string PeriodOrdinal(const std::string& of = "");
int64_t PeriodOrdinalOf(const PayPeriod& period);

// When the type's period was closed, or nothing.
Status ClosedAt(Database& db, const std::string& type, const PayPeriod& period,
                std::optional<std::string>* at);
// Whether the database has the tables of closes (a database made before closes has none).
bool HasCloseTables(Database& db, Status* status);
// Refuses a close of the period while an earlier run period of the type is open, a later one closed, or a
// later one already run.
Status CheckCloseOrder(Database& db, const std::string& type, const PayPeriod& period);
// Refuses a reopen while a later period of the type is closed.
Status LaterClosed(Database& db, const std::string& type, const PayPeriod& period);
// Refuses to run a period of `type` that is closed (naming when), one before a closed period, and one after
// a run period still open once the type has closes. A database without CIE has no closed period.
Status CheckNotClosed(Database& db, const std::string& type, const PayPeriod& period);

// The last period of `type` before `period` that was run and is still open, when the type has never been
// closed (once it has, CheckNotClosed refuses such a run); none otherwise. `period` is then computed from
// loans that period's close has not moved on: a run warns of it (OpenRunMessage).
Status OpenRunBefore(Database& db, const std::string& type, const PayPeriod& period,
                     std::optional<PayPeriod>* open);
// "payroll type 'M', period 2024-04: the earlier period 2024-03 was run and is still open, ...", with what to
// do.
std::string OpenRunMessage(const std::string& type, const PayPeriod& period, const PayPeriod& open);

// The periods of `type` in CPR after its last closed one and before the period, that were never run (no
// entries), as "2024-04", in order; none when the type has no closed period. A run warns of them and a close
// refuses them: the loans would skip a month of interest and capital that the payroll did not skip.
Status NeverRunBefore(Database& db, const std::string& type, const PayPeriod& period,
                      std::vector<std::string>* months);
// "payroll type 'M', period 2024-06: 2024-04 and 2024-05, after the type's last closed period, were never
// run; ...", with what to do.
std::string GapMessage(const std::string& type, const PayPeriod& period,
                       const std::vector<std::string>& months);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_PERIOD_ORDER_H_
