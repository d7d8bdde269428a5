// What a backend whose writer shuts readers out offers to let them in: SQLite's rollback journal locks the
// whole file while a transaction writes, its write-ahead log does not. Asked for through
// Database::concurrent_readers(); a server that always lets readers in has none.
#ifndef TOLVS_PAYROLL_BACKEND_CONCURRENT_READERS_H_
#define TOLVS_PAYROLL_BACKEND_CONCURRENT_READERS_H_

#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Part of the Database that returned it: it lives as long as that database and is used under its thread rule.
class ConcurrentReaders {
 public:
  ConcurrentReaders(const ConcurrentReaders&) = delete;
  ConcurrentReaders& operator=(const ConcurrentReaders&) = delete;

  // Lets other connections read while this one writes a transaction (SQLite: switches the file to the
  // write-ahead log, keeping its own journal mode beside it until Disallow puts it back). Outside a
  // transaction only. A switch that fails part way is undone before the failure is returned, which says
  // whether another writer or only readers stood in the way.
  virtual Status Allow() = 0;
  // Puts back what Allow changed (SQLite: the file's own journal mode); nothing when Allow was not called or
  // failed. Outside a transaction only. It may fail while another connection reads; the database is whole
  // either way.
  virtual Status Disallow() = 0;

 protected:
  ConcurrentReaders() = default;
  virtual ~ConcurrentReaders() = default;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_CONCURRENT_READERS_H_
