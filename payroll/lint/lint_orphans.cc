// Rows of the loan tables whose loan has no row in MSP: no run reads them, so a balance, a pending amount or
// a regeneration request sits unused, usually under a mistyped or removed loan number.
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

}  // namespace tolvs::payroll
