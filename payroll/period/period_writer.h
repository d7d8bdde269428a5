// What a period run writes: its TAB_N entries, numbered per payroll type and written in batches, what it saw
// of each loan (LIQ_PRE, batched alike, where the database keeps it), what it could not deduct (LIQ_FALTA,
// alike), and the loans the module rewrote. Both
// are queued on the database (UpdateQueued, BulkInsertQueued), each with the loan whose write it is, so that
// a failure is that loan's whenever it is learnt. It writes inside the run's transaction and commits nothing
// itself.
#ifndef TOLVS_PAYROLL_PERIOD_PERIOD_WRITER_H_
#define TOLVS_PAYROLL_PERIOD_PERIOD_WRITER_H_

#include <map>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/tab_n_row.h"
#include "payroll/period/loan_result.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/run_seen.h"
#include "payroll/period/run_writes.h"

namespace tolvs::payroll {

class PeriodWriter {
 public:
  PeriodWriter(Database& db, const PeriodPlan& plan);
  PeriodWriter(const PeriodWriter&) = delete;
  PeriodWriter& operator=(const PeriodWriter&) = delete;

  // Removes the entries the run replaces (the whole period of each type it covers, or the named loans' own),
  // counting them in *replaced, with what their run saw, and numbers new entries after those that stay.
  // A rerun first puts back what the period's earlier run wrote to those loans (restored()), but for values
  // changed since, which stay (kept()).
  Status ClearPeriod(long* replaced);
  const RestoredValues& restored() const { return restored_; }
  const std::vector<std::string>& kept() const { return kept_; }
  // Makes what storing a rewritten loan takes into result->prepared, which Write then uses: on the thread
  // that hands results over while another writes (it reads only what ClearPeriod settled, and the result).
  void Prepare(LoanResult* result) const;
  // Queues the loan's entries and what the run saw of it, and stores the loan when the module rewrote it
  // (with what Prepare made of it, or made here).
  Status Write(const LoanResult& result);
  // Writes the entries still queued, and waits for everything queued on the database.
  Status Flush();

 private:
  // Entries handed to the database at a time (SQLite inserts them 32 rows a statement, PostgreSQL copies
  // them in).
  static constexpr std::size_t kRowsPerBatch = 1024;
  // What Prepare makes of a rewritten loan.
  LoanResult::PreparedRewrite PreparedOf(const LoanResult& result) const;
  // Queues the entries gathered so far; a refused one is its own loan's failure.
  Status Insert();
  // Queues the run's records of the loans gathered so far; `context` names them in a failure.
  Status InsertSeen(const std::string& context);
  // Queues what the run wrote to the loans gathered so far, alike.
  Status InsertWrites(const std::string& context);
  // Queues the parts of the loans gathered so far that were not deducted whole, alike.
  Status InsertShortfall(const std::string& context);

  Database& db_;
  const PeriodPlan& plan_;
  const ColumnBinder<TabNRow> binder_;
  const std::vector<std::string> columns_;  // of TAB_N, in the binder's order
  std::vector<TabNRow> queued_;             // fixed records: their values are bound where they are
  std::vector<ValueView> values_;           // of the queued rows, while they are inserted
  RowContexts contexts_;                    // of the queued rows: each loan's from its first
  std::map<std::string, Long> sequence_;    // the last sequence number of each type
  bool keeps_seen_ = false;                 // the database has LIQ_PRE
  const RunSeenBinder seen_binder_;
  std::map<std::string, std::pair<std::string, std::string>> days_;  // each type's CPR.F_INI and F_FIN
  std::vector<RunSeenRow> seen_queued_;
  // The installments an earlier run of the period saw, by loan: a rerun keeps them, not those it rewrote.
  std::map<std::string, Real> earlier_installments_;
  bool keeps_writes_ = false;  // the database has LIQ_VAL
  std::vector<RunWriteRow> writes_queued_;
  bool keeps_shortfall_ = false;                      // the database has LIQ_FALTA
  const std::vector<std::string> shortfall_columns_;  // of LIQ_FALTA
  std::vector<Value> shortfall_queued_;               // their values, row after row
  RestoredValues restored_;
  std::vector<std::string> kept_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_PERIOD_WRITER_H_
