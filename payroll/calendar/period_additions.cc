#include "payroll/calendar/period_additions.h"

#include "payroll/exchange/table_import.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_days.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {
namespace {

std::string TypeName(const std::string& type) { return "payroll type " + QuotedForMessage(type); }

// The type's last CPR period: ANO, MES, F_INI, F_FIN.
Status LastPeriod(Database& db, const std::string& type, std::vector<Value>* row) {
  bool found = false;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT TIPO_NOMINA FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &found, row));
  if (!found) return Status::Error(TypeName(type) + " has no row in TNM");
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db,
               "SELECT ANO, MES, F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ? ORDER BY ANO DESC, "
               "MES DESC LIMIT 1",
               {Value::Of(type)}, &found, row));
  if (!found) {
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
  if (!request.rates_path.empty()) TOLVS_RETURN_IF_ERROR(ReadCsvFile(request.rates_path, &records));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWrite());
  std::vector<Value> last;
  TOLVS_RETURN_IF_ERROR(LastPeriod(db, request.type, &last));
  const int year = static_cast<int>(last[0].integer), month = static_cast<int>(last[1].integer);
  added->last_year = year;
  added->last_month = month;
  const std::string first_day = last[2].is_null() ? "" : last[2].AsText().substr(0, 10);
  const std::string last_day = last[3].is_null() ? "" : last[3].AsText().substr(0, 10);
  const std::string last_name = PeriodName(year, month);
  if (FollowedDay(first_day, year, month, year, month).empty() ||
      FollowedDay(last_day, year, month, year, month).empty()) {
    return Status::Error(TypeName(request.type) + ": its last period " + last_name +
                         " in CPR needs a first day F_INI and a last day F_FIN (YYYY-MM-DD) for new periods "
                         "to follow; it holds " +
                         QuotedForMessage(last[2].AsText()) + " and " + QuotedForMessage(last[3].AsText()));
  }
  // Months counted from year 0, January 0.
  const int last_index = year * 12 + month - 1;
  const int through = request.through_year * 12 + request.through_month - 1;
  if (through < last_index) {
    return Status::Error("--through " + PeriodName(request.through_year, request.through_month) +
                         " is before the last period of " + TypeName(request.type) + " in CPR, " + last_name);
  }
  for (int n = last_index + 1; n <= through; ++n) {
    const int y = n / 12, mo = n % 12 + 1;
    TOLVS_RETURN_IF_ERROR(
        db.Execute("INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES (?, ?, ?, ?, ?)",
                   {Value::Of(request.type), Value::Of(int64_t{y}), Value::Of(int64_t{mo}),
                    Value::Of(FollowedDay(first_day, year, month, y, mo)),
                    Value::Of(FollowedDay(last_day, year, month, y, mo))})
            .Context("adding the period " + PeriodName(y, mo) + " of " + TypeName(request.type)));
    added->months.push_back(PeriodName(y, mo));
  }
  if (!request.rates_path.empty()) {
    ImportCounts counts;
    TOLVS_RETURN_IF_ERROR(
        ImportRecords(db, PayrollTable("MNDC"), records, request.rates_path, false, &counts));
    added->rates = counts.added;
  }
  return transaction.Commit();
}

}  // namespace tolvs::payroll
