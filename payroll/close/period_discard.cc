/*
 * Undoes a period's run for one payroll type or for each type that has one, so that the period is
 * as if not run. For each type DiscardPeriod refuses a closed period, counts what the run left,
 * puts back the values it had overwritten, and then deletes its rows from the side tables and
 * TAB_N. All types share one transaction, so a refusal on any of them leaves every run in place.
 */
#include "payroll/close/period_discard.h"

#include <memory>
#include <optional>

#include "payroll/backend/database_files.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_shortfall.h"
#include "payroll/period/run_seen.h"
#include "payroll/period/run_writes.h"
#include "payroll/transaction/interruption.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The table name is joined into the SQL because a name cannot be bound as a parameter, so it must
// come from a constant. `key` must hold type, year, month and period in the order of the
// placeholders.
Status CountRows(Database& db, const char* table, const std::vector<Value>& key, long* count) {
  std::vector<Value> row;
  bool found = false;
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 std::string("SELECT count(*) FROM ") + table +
                                     " WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
                                 key, &found, &row));
  *count = found ? static_cast<long>(row[0].integer) : 0;
  return Status::Ok();
}

}  // namespace

Status DiscardPeriod(Database& db, const CloseRequest& request, DiscardResult* result) {
  *result = DiscardResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month, request.period));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  std::vector<std::string> types;
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(TypesWithEntries(db, request.pay_period(), &types));
    if (types.empty())
      return Status::Error("period " + request.pay_period().Name() +
                           " has no entries of any payroll type: there is no run to discard");
  } else {
    // A named type is not looked up first: a mistyped one has no rows and ends at the refusal for
    // having no run to discard.
    types.push_back(request.type);
  }
  // These side tables may not be kept in a given database, so each is queried only when its flag
  // is set.
  bool keeps_seen = false, keeps_writes = false, keeps_shortfall = false;
  TOLVS_RETURN_IF_ERROR(KeepsRunSeen(db, &keeps_seen));
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &keeps_shortfall));
  TOLVS_RETURN_IF_ERROR(KeepsRunWrites(db, &keeps_writes));
  const std::string condition = " WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?";
  for (const std::string& type : types) {
    const std::string where = TypePeriod(type, request.pay_period());
    std::optional<std::string> closed_at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, request.pay_period(), &closed_at));
    // Deleting the entries of a closed period would leave their amounts applied to the loans with
    // nothing to show for them.
    if (closed_at)
      return Status::Error(where + " was closed at " + *closed_at +
                           ": its entries are applied to the loans; reopen it before discarding its run");
    const std::vector<Value> key = PeriodKey(type, request.pay_period());
    DiscardedType& discarded = result->types.emplace_back();
    discarded.type = type;
    TOLVS_RETURN_IF_ERROR(CountRows(db, "TAB_N", key, &discarded.entries));
    // A run whose every amount was cut or deferred wrote no entries, only what it did not deduct.
    long shortfall = 0;
    if (keeps_shortfall) TOLVS_RETURN_IF_ERROR(CountRows(db, kShortfallTable, key, &shortfall));
    // Either kind of row proves a run, so only a type with neither is refused.
    if (discarded.entries == 0 && shortfall == 0)
      return Status::Error(where + " has no entries: there is no run to discard");
    if (keeps_writes) {
      RestoredValues restored;
      TOLVS_RETURN_IF_ERROR(RestoreEarlierWrites(db, condition, key, &restored, &result->kept));
      // Counts values, not loans: a loan with three values put back adds 3. `restored` is new for
      // each type, while `kept` is one list for the whole request.
      for (const auto& [loan, values] : restored) discarded.restored += static_cast<long>(values.size());
    }
    if (keeps_seen)
      TOLVS_RETURN_IF_ERROR(db.Execute("DELETE FROM " + std::string(kRunSeenTable) + condition, key));
    // A shortfall row left behind would make TypesWithEntries go on listing the type for this
    // period.
    if (keeps_shortfall)
      TOLVS_RETURN_IF_ERROR(db.Execute("DELETE FROM " + std::string(kShortfallTable) + condition, key));
    TOLVS_RETURN_IF_ERROR(db.Execute("DELETE FROM TAB_N" + condition, key));
  }
  // Both checks come after the last delete and before the commit, so an interruption or a moved
  // file still leaves the run whole.
  TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
  TOLVS_RETURN_IF_ERROR(CheckInPlace(db, "discard"));
  return transaction.Commit().Context("committing the discard");
}

}  // namespace tolvs::payroll
