#include "payroll/period/period_order.h"

#include <memory>

#include "host/host_services.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

namespace {

// `text` as one word of a POSIX shell: in single quotes, a quote inside written '\''.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<Value> PeriodKey(const std::string& type, int year, int month) {
  return {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month})};
}

std::string TypePeriod(const std::string& type, int year, int month) {
  return "payroll type " + QuotedForMessage(type) + ", period " + PeriodName(year, month);
}

namespace {

// The first closed period of the type after the period of `params` (type, year, year, month): its year,
// month and time of closing.
Status FirstLaterClosed(Database& db, const std::vector<Value>& params, bool* found,
                        std::vector<Value>* row) {
  return QueryRow(
      db,
      "SELECT ANO, MES, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND (ANO > ? OR (ANO = ? AND MES > ?)) "
      "ORDER BY ANO, MES LIMIT 1",
      params, found, row);
}

}  // namespace

Status ClosedAt(Database& db, const std::string& type, int year, int month, std::optional<std::string>* at) {
  at->reset();
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                 PeriodKey(type, year, month), &found, &row));
  if (found) *at = row[0].AsText();
  return Status::Ok();
}

bool HasCloseTables(Database& db, Status* status) {
  std::vector<std::string> columns;
  *status = db.TableColumns("CIE", &columns);
  return status->ok() && !columns.empty();
}

// Refuses a close of the period while an earlier run period of the type is open or a later one closed.
Status CheckCloseOrder(Database& db, const std::string& type, int year, int month) {
  const std::vector<Value> params = {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{year}),
                                     Value::Of(int64_t{month})};
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db,
               "SELECT ANO, MES FROM TAB_N WHERE TIPO_NOMINA = ? AND (ANO < ? OR (ANO = ? AND MES < ?)) AND "
               "NOT EXISTS "
               "(SELECT 1 FROM CIE WHERE CIE.TIPO_NOMINA = TAB_N.TIPO_NOMINA AND CIE.ANO = TAB_N.ANO AND "
               "CIE.MES = TAB_N.MES) ORDER BY ANO, MES LIMIT 1",
               params, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the earlier period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " was run and is still open; close it first");
  }
  TOLVS_RETURN_IF_ERROR(FirstLaterClosed(db, params, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the later period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " is already closed (at " + row[2].AsText() + ")");
  }
  // A later period run before this close was computed from the loans as they were before it: its interest
  // would count this period's days again, and its capital start from the old balance.
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT ANO, MES FROM TAB_N WHERE TIPO_NOMINA = ? AND (ANO > ? OR "
                                 "(ANO = ? AND MES > ?)) ORDER BY ANO, MES LIMIT 1",
                                 params, &found, &row));
  if (found) {
    const int later_year = static_cast<int>(row[0].integer), later_month = static_cast<int>(row[1].integer);
    return Status::Error(
        TypePeriod(type, year, month) + ": the later period " + PeriodName(later_year, later_month) +
        " already has entries, computed from the loans as they were before this close; closed "
        "now, they would charge this period's interest again. Discard that run (tolvs discard --db "
        "FILE --year " +
        std::to_string(later_year) + " --month " + std::to_string(later_month) + " --type " +
        ShellQuoted(type) + "), close this period, then run " + PeriodName(later_year, later_month) +
        " again");
  }
  return Status::Ok();
}

Status LaterClosed(Database& db, const std::string& type, int year, int month) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(
      db,
      "SELECT ANO, MES, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND (ANO > ? OR "
      "(ANO = ? AND MES > ?)) ORDER BY ANO, MES DESC LIMIT 1",
      {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{year}), Value::Of(int64_t{month})},
      &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the later period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " is closed (at " + row[2].AsText() + "); reopen it first");
  }
  return Status::Ok();
}

Status CheckNotClosed(Database& db, const std::string& type, int year, int month) {
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  std::optional<std::string> at;
  TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, year, month, &at));
  if (at) {
    return Status::Error(TypePeriod(type, year, month) + " was closed at " + *at +
                         "; a closed period is not run again (tolvs reopen undoes the close)");
  }
  // Once a type's periods are closed, they are run and closed in order: a period before a closed one would be
  // computed from loans its close has moved on, and one after an open run period from loans not yet moved.
  const std::vector<Value> params = {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{year}),
                                     Value::Of(int64_t{month})};
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(FirstLaterClosed(db, params, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the later period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " is closed (at " + row[2].AsText() +
                         "); a period before a closed one is not run (tolvs reopen undoes the close)");
  }
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT 1 FROM CIE WHERE TIPO_NOMINA = ? LIMIT 1", {Value::Of(type)}, &found, &row));
  if (!found) return Status::Ok();  // the type's periods have never been closed: runs go as they always did
  TOLVS_RETURN_IF_ERROR(QueryRow(
      db,
      "SELECT ANO, MES FROM TAB_N WHERE TIPO_NOMINA = ? AND (ANO < ? OR (ANO = ? AND MES < ?)) AND "
      "NOT EXISTS (SELECT 1 FROM CIE WHERE CIE.TIPO_NOMINA = TAB_N.TIPO_NOMINA AND CIE.ANO = TAB_N.ANO "
      "AND CIE.MES = TAB_N.MES) ORDER BY ANO DESC, MES DESC LIMIT 1",
      params, &found, &row));
  if (found) {
    const std::string earlier =
        PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer));
    return Status::Error(
        TypePeriod(type, year, month) + ": the earlier period " + earlier +
        " was run and is still open; close it first (tolvs close), so that this period starts "
        "from the loans as its close leaves them");
  }
  return Status::Ok();
}

Status NeverRunBefore(Database& db, const std::string& type, int year, int month,
                      std::vector<std::string>* months) {
  months->clear();
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  bool found = false;
  std::vector<Value> last;
  TOLVS_RETURN_IF_ERROR(QueryRow(
      db,
      "SELECT ANO, MES FROM CIE WHERE TIPO_NOMINA = ? AND (ANO < ? OR (ANO = ? AND "
      "MES < ?)) ORDER BY ANO DESC, MES DESC LIMIT 1",
      {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{year}), Value::Of(int64_t{month})},
      &found, &last));
  if (!found) return Status::Ok();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(
      "SELECT ANO, MES FROM CPR WHERE TIPO_NOMINA = ? AND (ANO > ? OR (ANO = ? AND MES > ?)) AND "
      "(ANO < ? OR (ANO = ? AND MES < ?)) AND NOT EXISTS (SELECT 1 FROM TAB_N WHERE TAB_N.TIPO_NOMINA = "
      "CPR.TIPO_NOMINA AND TAB_N.ANO = CPR.ANO AND TAB_N.MES = CPR.MES) ORDER BY ANO, MES",
      {Value::Of(type), last[0], last[0], last[1], Value::Of(int64_t{year}), Value::Of(int64_t{year}),
       Value::Of(int64_t{month})},
      &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    months->push_back(
        PeriodName(static_cast<int>(rows->Get(0).integer), static_cast<int>(rows->Get(1).integer)));
  }
}

std::string GapMessage(const std::string& type, int year, int month, const std::vector<std::string>& months) {
  std::string named;
  for (std::size_t i = 0; i < months.size(); ++i)
    named += (i == 0 ? "" : i + 1 == months.size() ? " and " : ", ") + months[i];
  return TypePeriod(type, year, month) + ": " + named + ", after the type's last closed period, " +
         (months.size() == 1 ? "was" : "were") + " never run; run " + (months.size() == 1 ? "it" : "them") +
         " first, or pass --allow-gap when the payroll truly skipped " + (months.size() == 1 ? "it" : "them");
}

}  // namespace tolvs::payroll
