#include "payroll/transaction/transaction_guard.h"

#include "payroll/backend/concurrent_readers.h"

namespace tolvs::payroll {

TransactionGuard::~TransactionGuard() {
  if (open_) db_.Rollback();
  // Putting the journal mode back may fail while another connection reads; the database stays consistent in
  // the write-ahead mode then, so the run's outcome does not change.
  if (readers_allowed_ != nullptr) (void)readers_allowed_->Disallow();
}

Status TransactionGuard::BeginWrite() {
  if (ConcurrentReaders* readers = db_.concurrent_readers()) {
    TOLVS_RETURN_IF_ERROR(readers->Allow());
    readers_allowed_ = readers;
  }
  TOLVS_RETURN_IF_ERROR(db_.Begin(true));
  open_ = true;
  return Status::Ok();
}

Status TransactionGuard::BeginWriteAlone() {
  TOLVS_RETURN_IF_ERROR(db_.Begin(true));
  open_ = true;
  return Status::Ok();
}

Status TransactionGuard::BeginRead() {
  TOLVS_RETURN_IF_ERROR(db_.Begin(false));
  open_ = true;
  return Status::Ok();
}

Status TransactionGuard::BeginSnapshot() {
  TOLVS_RETURN_IF_ERROR(BeginRead());
  if (db_.Backend() == "postgresql")
    return db_.Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
  return Status::Ok();
}

Status TransactionGuard::Commit() {
  const Status s = db_.Commit();
  // A failed commit leaves the transaction to the rollback.
  if (s.ok()) open_ = false;
  return s;
}

}  // namespace tolvs::payroll
