// The one transaction of a run, a close or a reopen: rolled back unless it was committed, and on SQLite the
// file's journal mode put back however a run ends.
#ifndef TOLVS_PAYROLL_TRANSACTION_TRANSACTION_GUARD_H_
#define TOLVS_PAYROLL_TRANSACTION_TRANSACTION_GUARD_H_

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

class TransactionGuard {
 public:
  explicit TransactionGuard(Database& db) : db_(db) {}
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  // Rolls back what was not committed; puts the journal mode back after a write transaction.
  ~TransactionGuard();

  // A write transaction that lets other connections read while it writes (SQLite: through the write-ahead
  // log, so a large period's pages are written once and workers read on their own connections); it takes the
  // write lock at once.
  Status BeginWrite();
  // A write transaction in the file's own journal mode: other connections wait for it rather than read beside
  // it. For short work with no workers (a close, a reopen): however it ends, it leaves no write-ahead log
  // and no note of a mode to put back.
  Status BeginWriteAlone();
  // A read-only transaction, always rolled back.
  Status BeginRead();
  // A read-only transaction whose statements all see the database as it was at its first (PostgreSQL:
  // REPEATABLE READ; SQLite's read transactions always do), for a report that reads the same rows twice;
  // always rolled back.
  Status BeginSnapshot();
  Status Commit();

 private:
  Database& db_;
  bool open_ = false;
  ConcurrentReaders* readers_allowed_ = nullptr;  // let in by BeginWrite, to be shut out again
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_TRANSACTION_TRANSACTION_GUARD_H_
