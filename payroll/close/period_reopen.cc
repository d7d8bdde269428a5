#include "payroll/close/period_reopen.h"

#include <memory>
#include <optional>

#include "payroll/backend/database_files.h"
#include "payroll/close/close_records.h"
#include "payroll/close/period_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/interruption.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {

Status PutBackClose(Database& db, const std::string& type, int year, int month, TypeClose* reopen) {
  const std::string where = TypePeriod(type, year, month);
  TOLVS_RETURN_IF_ERROR(LaterClosed(db, type, year, month));
  *reopen = TypeClose();
  reopen->type = type;
  std::vector<Value> row;
  bool found = false, has_row = false;
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db,
               "SELECT F_CIERRE, PRESTAMOS, ENTRADAS, CAPITAL FROM CIE WHERE TIPO_NOMINA = ? "
               "AND ANO = ? AND MES = ?",
               PeriodKey(type, year, month), &found, &row));
  reopen->closed_at = row[0].AsText();
  reopen->loans = row[1].integer;
  reopen->entries = row[2].integer;
  reopen->capital = row[3].kind == Value::Kind::Real ? row[3].real : static_cast<double>(row[3].integer);

  struct Stored {
    int64_t sequence;
    std::string table, loan, concept_code, column;
    Value before, after;
  };
  std::vector<Stored> stored;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES FROM CIE_VAL WHERE "
               "TIPO_NOMINA = ? AND ANO = ? AND MES = ? ORDER BY SECUENCIA DESC",
               PeriodKey(type, year, month), &rows));
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    stored.push_back({rows->Get(0).integer, rows->Get(1).AsText(), rows->Get(2).AsText(),
                      rows->Get(3).AsText(), rows->Get(4).AsText(), rows->Get(5), rows->Get(6)});
  }
  rows.reset();
  Changer change(db, reopen);
  for (const Stored& c : stored) {
    TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
    const std::string what =
        where + ": change " + std::to_string(c.sequence) + " of the close, " + c.table + "." + c.column +
        " of loan " + QuotedForMessage(c.loan) +
        (c.concept_code.empty() ? "" : " under concept " + QuotedForMessage(c.concept_code));
    const Target* target = FindTarget(c.table, c.column);
    if (target == nullptr)
      return Status::Error(what + ": a close changes no such value; nothing was restored");
    TOLVS_RETURN_IF_ERROR(QueryRow(db, target->select, KeyOf(*target, c.loan, c.concept_code), &found, &row));
    if (!found) return Status::Error(what + ": the row is gone; nothing was restored");
    const Value now = StoredText(row[0]);
    if (now.is_null() != c.after.is_null() || now.AsText() != c.after.AsText()) {
      return Status::Error(what + ": holds " + (now.is_null() ? "NULL" : QuotedForMessage(now.AsText())) +
                           ", not " + (c.after.is_null() ? "NULL" : QuotedForMessage(c.after.AsText())) +
                           " as the close left it; nothing was restored");
    }
    Value before;
    TOLVS_RETURN_IF_ERROR(FromStoredText(c.before, c.table, c.column, &before).Context(what));
    TOLVS_RETURN_IF_ERROR(change.Set(*target, c.loan, c.concept_code, row[0], before));
  }
  TOLVS_RETURN_IF_ERROR(db.Execute("DELETE FROM CIE_VAL WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                   PeriodKey(type, year, month)));
  TOLVS_RETURN_IF_ERROR(db.Execute("DELETE FROM CIE WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                   PeriodKey(type, year, month)));
  return Status::Ok();
}

namespace {

Status ReopenEveryType(Database& db, const CloseRequest& request, CloseResult* result) {
  *result = CloseResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  const std::string period = PeriodName(request.year, request.month);
  const std::string not_closed =
      request.type.empty() ? "period " + period + " is not closed for any payroll type"
                           : TypePeriod(request.type, request.year, request.month) + " is not closed";
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  Status s;
  if (!HasCloseTables(db, &s)) return s.ok() ? Status::Error(not_closed) : s;

  std::vector<std::string> types;
  std::unique_ptr<Cursor> rows;
  bool has_row = false;
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT TIPO_NOMINA FROM CIE WHERE ANO = ? AND MES = ? ORDER BY TIPO_NOMINA",
                 {Value::Of(int64_t{request.year}), Value::Of(int64_t{request.month})}, &rows));
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      types.push_back(rows->Get(0).AsText());
    }
  } else {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, request.type, request.year, request.month, &at));
    if (at) types.push_back(request.type);
  }
  if (types.empty()) return Status::Error(not_closed);

  for (const std::string& type : types) {
    TOLVS_RETURN_IF_ERROR(PutBackClose(db, type, request.year, request.month, &result->types.emplace_back()));
  }
  TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
  if (request.dry_run) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(CheckInPlace(db, "reopen"));
  return transaction.Commit().Context("committing the reopen");
}

}  // namespace

// A file moved or deleted while open is refused by SQLite at its first write, as if it were read-only: the
// failure says what happened instead.
Status ReopenPeriod(Database& db, const CloseRequest& request, CloseResult* result) {
  const Status s = ReopenEveryType(db, request, result);
  if (s.ok()) return s;
  const Status moved = CheckInPlace(db, "reopen");
  return moved.ok() ? s : moved;
}

}  // namespace tolvs::payroll
