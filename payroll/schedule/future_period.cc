/*
 * Makes a month ready on the scratch copy by looking for what it needs and inserting one row when
 * that is missing, so a second call for the same month changes nothing. EnsurePeriod shifts the
 * days of a neighbouring period into the month, and EnsureRate copies the latest rate forward. An
 * inserted row is found by later calls, so a schedule that moves forward builds each made-up month
 * on the one before it.
 */
#include "payroll/schedule/future_period.h"

#include <chrono>
#include <optional>
#include <vector>

#include "host/day_serial.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_days.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// Text that does not parse gives a date with month 0, whose ok() is false; EnsureRate tests that
// before it counts months.
std::chrono::year_month_day Civil(const Value& iso) {
  const std::optional<DaySerial> serial = ParseIsoDate(iso.AsText());
  return serial ? ToCivil(*serial) : std::chrono::year_month_day{};
}

// Positive when `from` is the later month, with days ignored: March 2026 against December 2025 is
// 1 * 12 + 3 - 12 = 3. The month is made an int before the subtraction, since an unsigned one
// would wrap below zero.
int MonthsBetween(const std::chrono::year_month_day& from, int year, int month) {
  return (static_cast<int>(from.year()) - year) * 12 + static_cast<int>(static_cast<unsigned>(from.month())) -
         month;
}

// The type's last CPR row before (year, month), or its first after it when none is before: ANO, MES, F_INI,
// F_FIN. Refuses a type without any.
Status PeriodToFollow(Database& scratch, const std::string& type, int year, int month,
                      std::vector<Value>* row) {
  bool found = false;
  // Year and month are compared as one number, so December 2025 (24312) comes just before January
  // 2026 (24313). Both queries below share these values.
  const std::vector<Value> params = {Value::Of(type), Value::Of(int64_t{year * 12 + month})};
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch,
               "SELECT ANO, MES, F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO * 12 + MES "
               "< ? ORDER BY ANO DESC, MES DESC LIMIT 1",
               params, &found, row));
  if (!found) {
    TOLVS_RETURN_IF_ERROR(
        QueryRow(scratch,
                 "SELECT ANO, MES, F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO * 12 + "
                 "MES > ? ORDER BY ANO, MES LIMIT 1",
                 params, &found, row));
  }
  if (!found) {
    return Status::Error("payroll type " + QuotedForMessage(type) +
                         " has no period in CPR to follow; its periods' days cannot be made up");
  }
  return Status::Ok();
}

}  // namespace

Status EnsurePeriod(Database& scratch, const std::string& type, int year, int month, bool* made_up) {
  *made_up = false;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
               {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &found, &row));
  // The row is only tested for being there; its days are left as they are stored.
  if (found) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(PeriodToFollow(scratch, type, year, month, &row));
  const int ano = static_cast<int>(row[0].integer), mes = static_cast<int>(row[1].integer);
  // Both ends are moved by the same number of months from the followed row. An empty result for
  // either end stops here, before any row is written.
  const std::string first = FollowedDay(row[2].AsText(), ano, mes, year, month);
  const std::string last = FollowedDay(row[3].AsText(), ano, mes, year, month);
  if (first.empty() || last.empty()) {
    return Status::Error("payroll type " + QuotedForMessage(type) + ": the period " + PeriodName(ano, mes) +
                         " in CPR needs a first day F_INI and a last day F_FIN");
  }
  TOLVS_RETURN_IF_ERROR(
      scratch.Execute("INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES (?, ?, ?, ?, ?)",
                      {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month}), Value::Of(first),
                       Value::Of(last)}));
  *made_up = true;
  return Status::Ok();
}

Status EnsureRate(Database& scratch, int year, int month, bool* carried) {
  *carried = false;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT ORIGEN, FECHA, TASA, TASA_PROY FROM MNDC ORDER BY FECHA DESC LIMIT 1", {},
               &found, &row));
  // With no rate at all there is nothing to carry, which is not an error here.
  if (!found) return Status::Ok();
  const auto latest = Civil(row[1]);
  // With a latest rate of 2025-10-15, October gives 0 and keeps what it has, while November gives
  // -1 and gets a copy dated 2025-11-01. December then copies that one, so each later month is
  // marked as carried too.
  if (!latest.ok() || MonthsBetween(latest, year, month) >= 0) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(
      scratch.Execute("INSERT INTO MNDC (ORIGEN, FECHA, TASA, TASA_PROY) VALUES (?, ?, ?, ?)",
                      {row[0], Value::Of(PeriodName(year, month) + "-01"), row[2], row[3]}));
  *carried = true;
  return Status::Ok();
}

}  // namespace tolvs::payroll
