/*
 * Gives a payoff quote a period that ends on its day by rewriting one CPR row of the scratch copy.
 * CutPeriodAt makes sure the nearby months have rows, picks the one that began last and shortens
 * or moves it. CheckAfterCloses only reads, and compares the day with the type's latest close.
 * Both turn stored dates into day serials through StoredDay, so comparisons are between whole days
 * whatever the database returns.
 */
#include "payroll/schedule/payoff_period.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "host/day_serial.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/future_period.h"

namespace tolvs::payroll {
namespace {

// Built only from rows that have both days, so neither serial here stands for a missing date.
struct CprRow {
  int year = 0, month = 0;
  DaySerial first = 0, last = 0;
};

// The type's CPR row with the latest first day on or before `day` (rows without both days are passed over).
Status LatestBeginningBy(Database& scratch, const std::string& type, DaySerial day,
                         std::optional<CprRow>* out) {
  out->reset();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(scratch.Query("SELECT ANO, MES, F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ?",
                                      {Value::Of(type)}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const std::optional<DaySerial> first = StoredDay(rows->Get(2)), last = StoredDay(rows->Get(3));
    // For 20 March, with periods beginning on 1 February, 1 March and 1 April, the last is passed
    // over and 1 March wins in whatever order the rows come. When two begin on the same day, the
    // one read first is kept.
    if (!first || !last || *first > day || (*out && (*out)->first >= *first)) continue;
    *out =
        CprRow{static_cast<int>(rows->Get(0).integer), static_cast<int>(rows->Get(1).integer), *first, *last};
  }
}

}  // namespace

std::optional<DaySerial> StoredDay(const Value& v) {
  if (v.is_null()) return std::nullopt;
  // The first ten characters are the date, so "2025-03-31 00:00:00" reads as 31 March. Shorter
  // text is passed on whole.
  return ParseIsoDate(v.AsText().substr(0, 10));
}

Status CutPeriodAt(Database& scratch, const std::string& type, DaySerial day, QuotePeriod* out) {
  *out = QuotePeriod();
  const std::chrono::year_month_day civil = ToCivil(day);
  const int year = static_cast<int>(civil.year()),
            month = static_cast<int>(static_cast<unsigned>(civil.month()));
  // The month before January is December of the previous year.
  const int before_year = month == 1 ? year - 1 : year, before_month = month == 1 ? 12 : month - 1;
  bool made = false, made_before = false;
  TOLVS_RETURN_IF_ERROR(EnsurePeriod(scratch, type, year, month, &made));
  // A period may begin in the month before the one it is named by.
  if (before_year >= 1801)
    TOLVS_RETURN_IF_ERROR(EnsurePeriod(scratch, type, before_year, before_month, &made_before));
  std::optional<CprRow> row;
  TOLVS_RETURN_IF_ERROR(LatestBeginningBy(scratch, type, day, &row));
  // Rows may exist and still all begin after the day, or lack one of their days.
  if (!row) {
    return Status::Error("payroll type " + QuotedForMessage(type) +
                         " has no period in CPR that begins on or before " + FormatIsoDate(day));
  }
  out->year = row->year;
  out->month = row->month;
  // For a period of 1 to 15 March, the 10th gives 1 to 10 March, while the 20th lies past its end
  // and gives the 20th alone.
  out->first = day <= row->last ? row->first : day;
  // A row made above counts only if it is the one chosen; one that begins after the day is made
  // but not used.
  out->made_up = (made && row->year == year && row->month == month) ||
                 (made_before && row->year == before_year && row->month == before_month);
  // The day is the period's own last day, so there is nothing to rewrite.
  if (out->first == row->first && day == row->last) return Status::Ok();
  return scratch.Execute("UPDATE CPR SET F_INI = ?, F_FIN = ? WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                         {Value::Of(FormatIsoDate(out->first)), Value::Of(FormatIsoDate(day)),
                          Value::Of(type), Value::Of(int64_t{row->year}), Value::Of(int64_t{row->month})});
}

Status CheckAfterCloses(Database& db, const std::string& type, DaySerial day) {
  Status tables;
  // Without the tables, `tables` is Ok and any day passes; if looking for them failed, it carries
  // the error.
  if (!HasCloseTables(db, &tables)) return tables;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db,
               "SELECT CIE.ANO, CIE.MES, CPR.F_INI, CPR.F_FIN FROM CIE JOIN CPR ON "
               "CPR.TIPO_NOMINA = CIE.TIPO_NOMINA AND CPR.ANO = CIE.ANO AND CPR.MES = CIE.MES "
               "WHERE CIE.TIPO_NOMINA = ? ORDER BY CIE.ANO DESC, CIE.MES DESC LIMIT 1",
               {Value::Of(type)}, &found, &row));
  if (!found) return Status::Ok();
  const std::optional<DaySerial> first = StoredDay(row[2]), last = StoredDay(row[3]);
  // After a close of 1 to 31 March, the 31st is still refused and 1 April is the first day to
  // pass.
  if (!last || day > *last) return Status::Ok();
  const std::string period = PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer));
  // This changes only the wording: 10 March is inside that period and 20 February is before it,
  // and both are refused.
  const bool inside = first && day >= *first;
  const std::string days = first ? " (" + FormatIsoDate(*first) + " to " + FormatIsoDate(*last) + ")" : "";
  return Status::Error("--date " + FormatIsoDate(day) + " is " + (inside ? "inside" : "before") +
                       " the closed period " + period + " of payroll type " + QuotedForMessage(type) + days +
                       ": the loan is as that close left it; give a day after " + FormatIsoDate(*last));
}

}  // namespace tolvs::payroll
