// The reads by loan of a reconcile merged a loan at a time: the entries of both periods (TAB_N), the loans'
// terms (MSP), their balances (SLD), the closes' changes of them (CIE_VAL), the later runs' (LIQ_VAL) and
// what the runs of both periods did not deduct whole (LIQ_FALTA).
// Each read comes in the byte order of N_PRESTAMO, so that one loan's rows are held at a time, however large
// the period.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_STREAM_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_STREAM_H_

#include <memory>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/entries/period_entries.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_shortfall.h"
#include "payroll/reconcile/reconcile_inputs.h"
#include "payroll/reconcile/reconcile_statements.h"

namespace tolvs::payroll {

// The rows of one read by loan, the current row's loan number at hand. A row whose loan number comes before
// the one of the row before it in byte order is refused (the merge would miss its loan's other rows).
class LoanOrderedRows {
 public:
  explicit LoanOrderedRows(std::string table) : table_(std::move(table)) {}
  // Runs the statement and reads its first row.
  Status Open(Database& db, const ReconcileStatement& statement);
  bool at(const std::string& loan) const { return has_row_ && loan_ == loan; }
  bool has_row() const { return has_row_; }
  const std::string& loan() const { return loan_; }
  const Cursor& row() const { return *cursor_; }
  Status Advance();

 private:
  std::string table_;
  std::unique_ptr<Cursor> cursor_;
  bool has_row_ = false;
  std::string loan_, before_;
};

// The rows of ShortfallByLoan of `loan`, from the current row on, into *out (cleared first) in the order
// taken (ShortfallBefore); each refused as ReadShortfall refuses it.
Status TakeShortfallRows(LoanOrderedRows& rows, const EntriesQuery& period, const std::string& loan,
                         std::vector<ShortfallEntry>* out);

// Every loan with a row in any of the reads (but the earlier period's LIQ_FALTA, which only marks a loan
// read for another), in byte order of N_PRESTAMO, with its rows. A value the checks
// take as a number that is not one (CIE_VAL's ANTES and DESPUES, SLD.SALDO) is refused, naming its row, of
// every loan read, whether the checks look at it or not.
class ReconcileLoanStream {
 public:
  // The closes' changes are kept from the period of `now` on. `closes`: the database keeps closes (CIE);
  // `overdue`: the period is closed for some type, and its close's overdue changes are read.
  // `run_writes`: the database keeps what runs rewrote (LIQ_VAL).
  ReconcileLoanStream(const EntriesQuery& now, const EntriesQuery& then, bool closes, bool overdue,
                      bool run_writes)
      : now_(now), then_(then), closes_(closes), overdue_(overdue), run_writes_(run_writes) {}
  Status Open(Database& db);
  // The next loan into *loan (cleared first); *has_loan false once every row is read.
  Status Next(ReconcileLoan* loan, bool* has_loan);

 private:
  Status TakeEntries(LoanOrderedRows& rows, const EntriesQuery& period, const std::string& loan,
                     std::map<std::string, LoanEntries>* out);
  Status TakeTerms(ReconcileLoan* loan);
  Status TakeBalances(ReconcileLoan* loan);
  Status TakeChanges(ReconcileLoan* loan);
  Status TakeOverdue(ReconcileLoan* loan);
  Status TakeLaterRunWrites(ReconcileLoan* loan);
  Status TakeCutThen(ReconcileLoan* loan);

  EntriesQuery now_, then_;
  bool closes_, overdue_, run_writes_;
  LoanOrderedRows entries_now_{"TAB_N"}, entries_then_{"TAB_N"}, terms_{"MSP"}, balances_{"SLD"},
      changes_{"CIE_VAL"}, overdue_changes_{"CIE_VAL"}, later_run_writes_{kRunWritesTable},
      shortfall_now_{kShortfallTable}, shortfall_then_{kShortfallTable};
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_STREAM_H_
