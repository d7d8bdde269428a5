// What a backend that reads on a session of its own offers for reads that need not see the open transaction:
// the host's query runs there, on what is committed, without waiting for the writes queued in the transaction
// (PostgreSQL's reading session). Asked for through Database::committed_reads(); SQLite has none.
#ifndef TOLVS_PAYROLL_BACKEND_COMMITTED_READS_H_
#define TOLVS_PAYROLL_BACKEND_COMMITTED_READS_H_

#include <memory>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"

namespace tolvs::payroll {

// Part of the Database that returned it: it lives as long as that database and is used under its thread rule.
class CommittedReads {
 public:
  CommittedReads(const CommittedReads&) = delete;
  CommittedReads& operator=(const CommittedReads&) = delete;

  // Runs a query of the host's own, as Database::Query does, on what other sessions see: nothing the open
  // transaction wrote. Its rows are held whole.
  virtual Status QueryCommitted(std::string_view sql, const std::vector<Value>& params,
                                std::unique_ptr<Cursor>* rows) = 0;
  // The query QueryCommitted is likely asked next, with these parameters: the backend may send it ahead, so
  // that its rows are on their way while the caller works, and answer that call from them. Rows read ahead
  // are those committed when the query reached the server, a moment before the call. Nothing else changes:
  // a call of another text or other values runs as it comes, and so does this one when it could not be sent.
  virtual void QueryCommittedAhead(std::string_view sql, const std::vector<Value>& params) = 0;
  // How many calls of QueryCommitted were answered from a query sent ahead, since the database was opened.
  virtual long queries_answered_ahead() const = 0;

 protected:
  CommittedReads() = default;
  virtual ~CommittedReads() = default;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_COMMITTED_READS_H_
