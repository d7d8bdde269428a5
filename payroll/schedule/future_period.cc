#include "payroll/schedule/future_period.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "host/day_serial.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

std::chrono::year_month_day Civil(const Value& iso) {
  const std::optional<DaySerial> serial = ParseIsoDate(iso.AsText());
  return serial ? ToCivil(*serial) : std::chrono::year_month_day{};
}

bool IsLastOfMonth(const std::chrono::year_month_day& d) {
  return d.day() == std::chrono::year_month_day_last{d.year() / d.month() / std::chrono::last}.day();
}

// Day `day` of the month `months` after (year, month), the last day when `last` or when the month is shorter.
std::string DayOf(int year, int month, int months, unsigned day, bool last) {
  using namespace std::chrono;
  const year_month ym =
      year_month{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}} +
      std::chrono::months{months};
  const unsigned days = static_cast<unsigned>(year_month_day_last{ym / std::chrono::last}.day());
  const year_month_day date{ym / std::chrono::day{last ? days : std::min(day, days)}};
  return FormatIsoDate(ToDaySerial(date));
}

int MonthsBetween(const std::chrono::year_month_day& from, int year, int month) {
  return (static_cast<int>(from.year()) - year) * 12 + static_cast<int>(static_cast<unsigned>(from.month())) -
         month;
}

// The day of (year, month) that stands to it as `day` stands to the period (ano, mes), as ISO text.
std::string FollowedDay(const std::chrono::year_month_day& day, int ano, int mes, int year, int month) {
  return DayOf(year, month, MonthsBetween(day, ano, mes), static_cast<unsigned>(day.day()),
               IsLastOfMonth(day));
}

// The type's last CPR row before (year, month), or its first after it when none is before: ANO, MES, F_INI,
// F_FIN. Refuses a type without any.
Status PeriodToFollow(Database& scratch, const std::string& type, int year, int month,
                      std::vector<Value>* row) {
  bool found = false;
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
  if (found) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(PeriodToFollow(scratch, type, year, month, &row));
  const int ano = static_cast<int>(row[0].integer), mes = static_cast<int>(row[1].integer);
  const auto first = Civil(row[2]), last = Civil(row[3]);
  if (!first.ok() || !last.ok()) {
    return Status::Error("payroll type " + QuotedForMessage(type) + ": the period " + PeriodName(ano, mes) +
                         " in CPR needs a first day F_INI and a last day F_FIN");
  }
  TOLVS_RETURN_IF_ERROR(
      scratch.Execute("INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES (?, ?, ?, ?, ?)",
                      {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month}),
                       Value::Of(FollowedDay(first, ano, mes, year, month)),
                       Value::Of(FollowedDay(last, ano, mes, year, month))}));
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
  if (!found) return Status::Ok();
  const auto latest = Civil(row[1]);
  if (!latest.ok() || MonthsBetween(latest, year, month) >= 0) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(
      scratch.Execute("INSERT INTO MNDC (ORIGEN, FECHA, TASA, TASA_PROY) VALUES (?, ?, ?, ?)",
                      {row[0], Value::Of(PeriodName(year, month) + "-01"), row[2], row[3]}));
  *carried = true;
  return Status::Ok();
}

}  // namespace tolvs::payroll
