// What a run wrote to the loans, kept in LIQ_VAL with the value before (as a close keeps its changes in
// CIE_VAL): a rerun of the period first puts back each value the loan still holds as that run left it, so
// that it computes from the data as it is, not from what the earlier run made of it (an installment the
// earlier run generated would otherwise stay, whatever the loan's principal or term became since).
#ifndef TOLVS_PAYROLL_PERIOD_RUN_WRITES_H_
#define TOLVS_PAYROLL_PERIOD_RUN_WRITES_H_

#include <string>
#include <vector>

#include "host/records.h"
#include "payroll/adapter/loan_row.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// A row of LIQ_VAL: one MSP value a run changed.
struct RunWriteRow {
  std::string type;  // TIPO_NOMINA
  int64_t year = 0;
  int64_t month = 0;
  int64_t period = 1;  // PERIODO
  std::string loan;    // N_PRESTAMO
  std::string column;  // of MSP
  Value before;        // KeptText of the value before the run
  Value after;         // StoredText of the value the run left
};

// Whether the database has LIQ_VAL (one made before runs kept it has not).
Status KeepsRunWrites(Database& db, bool* keeps);

// Puts back, inside the caller's transaction, what the period's earlier run wrote to the loans that
// `condition` (" WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?", optionally with " AND
// N_PRESTAMO = ?") and `selection` pick, where the loan still holds what that run left, and removes those
// LIQ_VAL rows. Each value put back goes to *restored, by loan; a value changed since is kept, and *kept says
// which, with both values.
Status RestoreEarlierWrites(Database& db, const std::string& condition, const std::vector<Value>& selection,
                            RestoredValues* restored, std::vector<std::string>* kept);

// Gives `row` the values a rerun put back (a row read before they were, or on another connection).
void ApplyRestored(const RestoredValues& restored, LoanRow* row);

// Appends to *out the MSP values that differ between the loan as the module got it and as it rewrote it.
void AppendRunWrites(const std::string& type, const PayPeriod& period, const std::string& loan,
                     const MspRecord& before, const MspRecord& after, std::vector<RunWriteRow>* out);

// The columns of LIQ_VAL and the values of `rows` in that order (views of the rows, valid while they live).
const std::vector<std::string>& RunWriteColumns();
void AppendRunWriteViews(const RunWriteRow& row, std::vector<ValueView>* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_RUN_WRITES_H_
