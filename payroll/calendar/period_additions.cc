/*
 * Extends a payroll type's calendar in CPR from the month after its last one through the requested
 * month, repeating the periods of that last month as a pattern. If a rates file is given, its
 * records are imported into MNDC after the periods. Reading the last month, adding the periods and
 * importing the rates happen between one BeginWrite and one Commit, and any error returns before
 * the commit.
 */
#include "payroll/calendar/period_additions.h"

#include <memory>

#include "payroll/exchange/table_import.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_days.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

std::string TypeName(const std::string& type) { return "payroll type " + QuotedForMessage(type); }

// The periods of the type's last CPR month, in order: ANO, MES, PERIODO, F_INI, F_FIN each. A month paid
// twice has two, and each new month gets two that follow them.
Status LastMonth(Database& db, const std::string& type, std::vector<std::vector<Value>>* rows) {
  bool found = false;
  std::vector<Value> row;
  // Looked up first so that an unknown type is reported differently from a known one that has no
  // periods yet.
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT TIPO_NOMINA FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &found, &row));
  if (!found) return Status::Error(TypeName(type) + " has no row in TNM");
  std::unique_ptr<Cursor> cursor;
  // ANO * 12 + MES orders months across years: December 2023 is 24288 and January 2024 is 24289.
  TOLVS_RETURN_IF_ERROR(db.Query(
      "SELECT ANO, MES, PERIODO, F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO * 12 + MES = (SELECT "
      "MAX(ANO * 12 + MES) FROM CPR WHERE TIPO_NOMINA = ?) ORDER BY PERIODO",
      {Value::Of(type), Value::Of(type)}, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) break;
    rows->push_back({cursor->Get(0), cursor->Get(1), cursor->Get(2), cursor->Get(3), cursor->Get(4)});
  }
  // AddPeriods reads the first row without checking, so an empty result must end as an error here.
  if (rows->empty()) {
    return Status::Error(TypeName(type) +
                         " has no period in CPR whose days the new ones could follow; add its first period "
                         "(tolvs import --table CPR)");
  }
  return Status::Ok();
}

}  // namespace

Status AddPeriods(Database& db, const PeriodsToAdd& request, AddedPeriods* added) {
  *added = {};
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.through_year, request.through_month));
  std::vector<CsvRecord> records;
  // The file is read before the transaction begins, so an unreadable one fails early and the
  // reading does not lengthen the transaction.
  if (!request.rates_path.empty()) TOLVS_RETURN_IF_ERROR(ReadCsvFile(request.rates_path, &records));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWrite());
  std::vector<std::vector<Value>> last_month;
  TOLVS_RETURN_IF_ERROR(LastMonth(db, request.type, &last_month));
  const int year = static_cast<int>(last_month[0][0].integer),
            month = static_cast<int>(last_month[0][1].integer);
  added->last_year = year;
  added->last_month = month;
  const std::string last_name = PeriodName(year, month);
  struct Days {
    int64_t number;
    std::string first, last;
  };
  std::vector<Days> pattern;
  for (const std::vector<Value>& last : last_month) {
    // The first ten characters keep the date and drop any time after it: "2024-01-31 00:00:00"
    // becomes "2024-01-31".
    const std::string first_day = last[3].is_null() ? "" : last[3].AsText().substr(0, 10);
    const std::string last_day = last[4].is_null() ? "" : last[4].AsText().substr(0, 10);
    // Moving each day to its own month serves as a test: an empty result means the day cannot be
    // followed. The whole pattern is tested before the first insert.
    if (FollowedDay(first_day, year, month, year, month).empty() ||
        FollowedDay(last_day, year, month, year, month).empty()) {
      return Status::Error(
          TypeName(request.type) + ": its last period " +
          PayPeriod{year, month, static_cast<int>(last[2].integer)}.Name() +
          " in CPR needs a first day F_INI and a last day F_FIN (YYYY-MM-DD) for new periods "
          "to follow; it holds " +
          QuotedForMessage(last[3].AsText()) + " and " + QuotedForMessage(last[4].AsText()));
    }
    pattern.push_back({last[2].integer, first_day, last_day});
  }
  // Months counted from year 0, January 0.
  const int last_index = year * 12 + month - 1;
  const int through = request.through_year * 12 + request.through_month - 1;
  // Asking for the last month itself is no error: the loop below adds nothing, and a rates file is
  // still imported.
  if (through < last_index) {
    return Status::Error("--through " + PeriodName(request.through_year, request.through_month) +
                         " is before the last period of " + TypeName(request.type) + " in CPR, " + last_name);
  }
  for (int n = last_index + 1; n <= through; ++n) {
    // After December 2023 (24287), a request through February 2024 (24289) runs n over 24288 and
    // 24289, giving 2024 with months 1 and 2.
    const int y = n / 12, mo = n % 12 + 1;
    // Days are worked out from the last existing month each time, not from the month just added,
    // so an adjustment for a short month is not carried into later ones.
    for (const Days& d : pattern) {
      const std::string name = PayPeriod{y, mo, static_cast<int>(d.number)}.Name();
      TOLVS_RETURN_IF_ERROR(
          db.Execute(
                "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, PERIODO, F_INI, F_FIN) VALUES (?, ?, ?, ?, ?, ?)",
                {Value::Of(request.type), Value::Of(int64_t{y}), Value::Of(int64_t{mo}), Value::Of(d.number),
                 Value::Of(FollowedDay(d.first, year, month, y, mo)),
                 Value::Of(FollowedDay(d.last, year, month, y, mo))})
              .Context("adding the period " + name + " of " + TypeName(request.type)));
      added->months.push_back(name);
    }
  }
  if (!request.rates_path.empty()) {
    ImportCounts counts;
    TOLVS_RETURN_IF_ERROR(
        ImportRecords(db, PayrollTable("MNDC"), records, request.rates_path, false, &counts));
    added->rates = counts.added;
  }
  // The names and counts in `added` are filled in before this point, so they hold only if the
  // returned status is ok.
  return transaction.Commit();
}

}  // namespace tolvs::payroll
