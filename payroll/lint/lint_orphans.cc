// Rows no run reads: rows of the loan tables whose loan has no row in MSP, so a balance, a pending amount or
// a regeneration request sits unused, usually under a mistyped or removed loan number; and periods of the
// month that no command can name.
#include <memory>

#include "payroll/lint/lint_checks.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {

Status LintOrphanRows(Database& db, LintFindings& findings) {
  // Table names are this list's, never the user's. A key ending in spaces is the trailing-space check's.
  for (const char* table : {"SLD", "LIB", "MAM"}) {
    const std::string name(table);
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT T.N_PRESTAMO, count(*) FROM " + name +
                     " T WHERE T.N_PRESTAMO NOT LIKE '% ' AND NOT EXISTS (SELECT 1 FROM MSP M "
                     "WHERE M.N_PRESTAMO = T.N_PRESTAMO) GROUP BY T.N_PRESTAMO ORDER BY "
                     "T.N_PRESTAMO",
                 {}, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      const std::string loan = rows->Get(0).AsText();
      const int64_t count = rows->Get(1).integer;
      findings.Add(false, loan, "", name + ".N_PRESTAMO", loan,
                   name + " holds " + std::to_string(count) + (count == 1 ? " row" : " rows") +
                       " of a loan that has no row in MSP: no run reads " + (count == 1 ? "it" : "them") +
                       " (a mistyped loan number, or a loan removed without its rows)");
    }
  }
  return Status::Ok();
}

Status LintPeriodNumbers(Database& db, LintFindings& findings) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(
      "SELECT TIPO_NOMINA, ANO, MES, PERIODO FROM CPR WHERE PERIODO < 1 OR PERIODO > 9 ORDER BY TIPO_NOMINA, "
      "ANO, MES, PERIODO",
      {}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const std::string number = rows->Get(3).AsText();
    findings.Add(true, "", "", "CPR.PERIODO", number,
                 "payroll type " + QuotedForMessage(rows->Get(0).AsText()) + ", " + rows->Get(1).AsText() +
                     "-" + (rows->Get(2).integer < 10 ? "0" : "") + rows->Get(2).AsText() +
                     ": CPR.PERIODO holds " + number +
                     ", which is not a period of the month from 1 to 9; no command can name it");
  }
}

}  // namespace tolvs::payroll
