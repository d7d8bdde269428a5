/*
 * Undoes the close of a period by going through its CIE_VAL rows backwards, each value put back
 * only where the database still holds what the close wrote. ReopenPeriod wraps ReopenEveryType,
 * which begins the transaction, gathers the closed types and calls PutBackClose for each before a
 * single commit. PutBackClose neither begins nor commits, so a refusal for one type keeps the
 * types before it from being committed as well. The CIE_VAL and CIE rows go last, once nothing
 * more has to be read from them.
 */
#include "payroll/close/period_reopen.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "payroll/backend/database_files.h"
#include "payroll/close/close_records.h"
#include "payroll/close/period_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/interruption.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {

// Needs the period's CIE row to be there: ReopenEveryType sees to it by passing on types it found
// closed.
Status PutBackClose(Database& db, const std::string& type, const PayPeriod& period, TypeClose* reopen) {
  const std::string where = TypePeriod(type, period);
  TOLVS_RETURN_IF_ERROR(LaterClosed(db, type, period));
  *reopen = TypeClose();
  reopen->type = type;
  std::vector<Value> row;
  bool found = false, has_row = false;
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db,
               "SELECT F_CIERRE, PRESTAMOS, ENTRADAS, CAPITAL FROM CIE WHERE TIPO_NOMINA = ? "
               "AND ANO = ? AND MES = ? AND PERIODO = ?",
               PeriodKey(type, period), &found, &row));
  reopen->closed_at = row[0].AsText();
  reopen->loans = row[1].integer;
  reopen->entries = row[2].integer;
  // CAPITAL can come back as an integer or as a real, and each kind is read from its own member of
  // Value.
  reopen->capital = row[3].kind == Value::Kind::Real ? row[3].real : static_cast<double>(row[3].integer);

  Changer change(db, reopen, nullptr, where, /*keep=*/false);
  // The changes from the last to the first, a chunk at a time, each with the value its row holds now (the
  // row's key read back as present when the row is there); a value put back earlier in the same chunk is
  // what its row holds by then.
  static constexpr int kChangesAtOnce = 1000;
  // Each join is tied to TABLA, so a change is matched with a row of its own table and the columns
  // of the other two come back NULL. Paging goes by SECUENCIA, so a chunk starts right below the
  // last change handled.
  const std::string chunk_sql =
      "SELECT c.SECUENCIA, c.TABLA, c.N_PRESTAMO, c.CONCEPTO, c.COLUMNA, c.ANTES, c.DESPUES, "
      "s.N_PRESTAMO, s.SALDO, m.N_PRESTAMO, m.TRANSCURRIDO, m.F_ULT_INT, m.CUOTA, a.N_PRESTAMO, a.GEN_CUOTA, "
      "s.SALDO_MORA "
      "FROM CIE_VAL c "
      "LEFT JOIN SLD s ON c.TABLA = 'SLD' AND s.N_PRESTAMO = c.N_PRESTAMO AND s.CONCEPTO = c.CONCEPTO "
      "LEFT JOIN MSP m ON c.TABLA = 'MSP' AND m.N_PRESTAMO = c.N_PRESTAMO "
      "LEFT JOIN MAM a ON c.TABLA = 'MAM' AND a.N_PRESTAMO = c.N_PRESTAMO "
      "WHERE c.TIPO_NOMINA = ? AND c.ANO = ? AND c.MES = ? AND c.PERIODO = ? AND c.SECUENCIA <= ? "
      "ORDER BY c.SECUENCIA DESC LIMIT " +
      std::to_string(kChangesAtOnce);
  // Where each target's row is in a chunk's row (its key, NULL when the row is gone) and its value.
  struct Place {
    int row, value;
  };
  // The numbers are positions in the select list of chunk_sql, counted from 0: a column added or
  // moved there has to be followed here. SALDO_MORA sits at 15, the end of the list, away from the
  // other SLD columns at 7 and 8.
  const auto place_of = [](const Target& t) -> Place {
    const std::string_view table = t.table, column = t.column;
    if (table == "SLD") return {7, column == "SALDO_MORA" ? 15 : 8};
    if (table == "MAM") return {13, 14};
    if (column == "TRANSCURRIDO") return {9, 10};
    if (column == "F_ULT_INT") return {9, 11};
    return {9, 12};  // MSP.CUOTA
  };
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT MAX(SECUENCIA) FROM CIE_VAL WHERE TIPO_NOMINA = ? AND ANO = ? AND "
                                 "MES = ? AND PERIODO = ?",
                                 PeriodKey(type, period), &found, &row));
  // MAX over no rows still gives one row, holding NULL: a close that changed no value skips the
  // loop and only has its records removed.
  const bool any = found && !row[0].is_null();
  int64_t up_to = any ? row[0].integer : 0;  // the last change not yet put back
  std::map<std::string, Value> put_back;     // values put back in this chunk, by target and key
  // The condition does not change inside the loop; a short chunk ends it. With sequences 1 to 2500
  // the chunks take 2500 to 1501, 1500 to 501 and 500 to 1, and the last is short. With exactly
  // 1000 changes, a second, empty chunk ends it.
  while (any) {
    std::vector<Value> params = PeriodKey(type, period);
    params.push_back(Value::Of(up_to));
    TOLVS_RETURN_IF_ERROR(db.Query(chunk_sql, params, &rows));
    int read = 0;
    // The chunk before was flushed, so this chunk's query finds those values in the tables and the
    // map starts empty.
    put_back.clear();
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      ++read;
      TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
      const int64_t sequence = rows->View(0).integer;
      up_to = sequence - 1;
      const std::string table = rows->View(1).AsText(), loan = rows->View(2).AsText(),
                        concept_code = rows->View(3).AsText(), column = rows->View(4).AsText();
      const Value after = rows->Get(6);
      // The change as a message names it, made only for one.
      const auto what = [&] {
        return where + ": change " + std::to_string(sequence) + " of the close, " + table + "." + column +
               " of loan " + QuotedForMessage(loan) +
               (concept_code.empty() ? "" : " under concept " + QuotedForMessage(concept_code));
      };
      const Target* target = FindTarget(table, column);
      if (target == nullptr)
        return Status::Error(what() + ": a close changes no such value; nothing was restored");
      const Place at = place_of(*target);
      // The NUL between the parts keeps the keys of different rows from running together. The
      // concept counts only for a target that is keyed by it.
      std::string key = table + '\0' + column + '\0' + loan + '\0' + (target->by_concept ? concept_code : "");
      const auto earlier = put_back.find(key);
      if (earlier == put_back.end() && rows->View(at.row).is_null())
        return Status::Error(what() + ": the row is gone; nothing was restored");
      // The cursor can still show a row as it was before this chunk's changes. Say the close took
      // a balance from 1000 to 900 and then to 700: the later change finds 700 and puts back 900,
      // and the earlier one has to be compared with the 900 in the map, not with the 700 the
      // cursor read.
      const Value held = earlier != put_back.end() ? earlier->second : rows->Get(at.value);
      const Value now = StoredText(held);
      // NULL is compared apart from the text, so that a NULL does not pass for an empty string.
      if (now.is_null() != after.is_null() || now.AsText() != after.AsText()) {
        return Status::Error(what() + ": holds " + (now.is_null() ? "NULL" : QuotedForMessage(now.AsText())) +
                             ", not " + (after.is_null() ? "NULL" : QuotedForMessage(after.AsText())) +
                             " as the close left it; nothing was restored");
      }
      Value before;
      // ANTES is kept as text, and which value it stands for depends on the table and column it
      // came from.
      const Status kept = FromStoredText(rows->Get(5), table, column, &before);
      if (!kept.ok()) return kept.Context(what());
      TOLVS_RETURN_IF_ERROR(change.Set(*target, loan, concept_code, held, before));
      put_back[std::move(key)] = before;
    }
    // The cursor is closed before Flush writes to the tables it reads.
    rows.reset();
    TOLVS_RETURN_IF_ERROR(change.Flush());
    if (read < kChangesAtOnce) break;
  }
  // Changes are found by type and period alone, so rows left here would be mixed with those of the
  // next close of the same period.
  TOLVS_RETURN_IF_ERROR(
      db.Execute("DELETE FROM CIE_VAL WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
                 PeriodKey(type, period)));
  TOLVS_RETURN_IF_ERROR(
      db.Execute("DELETE FROM CIE WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
                 PeriodKey(type, period)));
  return Status::Ok();
}

namespace {

// An empty type reopens every type closed in the period, all of them or none. The result is filled
// as the types go, so after a failure it can hold types that were not reopened.
Status ReopenEveryType(Database& db, const CloseRequest& request, CloseResult* result) {
  *result = CloseResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month, request.period));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  const std::string period = request.pay_period().Name();
  const std::string not_closed = request.type.empty()
                                     ? "period " + period + " is not closed for any payroll type"
                                     : TypePeriod(request.type, request.pay_period()) + " is not closed";
  TransactionGuard transaction(db);
  // Begun before the closed types are read, so that the list and the values put back belong to one
  // transaction.
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  Status s;
  // False with an ok status means there are no close tables, hence no closed period; false with an
  // error passes the error on.
  if (!HasCloseTables(db, &s)) return s.ok() ? Status::Error(not_closed) : s;

  std::vector<std::string> types;
  std::unique_ptr<Cursor> rows;
  bool has_row = false;
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT TIPO_NOMINA FROM CIE WHERE ANO = ? AND MES = ? AND PERIODO = ? ORDER BY TIPO_NOMINA",
                 PeriodValues(request.pay_period()), &rows));
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      types.push_back(rows->Get(0).AsText());
    }
  } else {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, request.type, request.pay_period(), &at));
    if (at) types.push_back(request.type);
  }
  if (types.empty()) return Status::Error(not_closed);

  for (const std::string& type : types) {
    TOLVS_RETURN_IF_ERROR(PutBackClose(db, type, request.pay_period(), &result->types.emplace_back()));
  }
  TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
  // A dry run has made the same checks and changes by now and leaves without the commit, so its
  // result shows what a reopen would do.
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
  // Asked again after any failure: the first error stands unless the file is no longer in place.
  const Status moved = CheckInPlace(db, "reopen");
  return moved.ok() ? s : moved;
}

}  // namespace tolvs::payroll
