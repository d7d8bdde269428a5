// The PostgreSQL session that writes (and runs the host's own queries), with its prepared statements and the
// writes queued on it: statements are sent in libpq's pipeline mode without waiting for each outcome, and
// rows are copied in without waiting for the server to store them; outcomes are read as they come back and,
// at the latest, before the session is used for anything else. The connection is reached only through Idle,
// which first waits for everything queued and leaves pipeline mode, so that nothing can use the session in
// the middle of a pipeline or of a copy.
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_WRITE_SESSION_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_WRITE_SESSION_H_

#include <libpq-fe.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll::postgres {

// Values as the text parameters of a statement: NULL as a null pointer, the rest as Value::AsText.
class ParamTexts {
 public:
  explicit ParamTexts(const std::vector<Value>& params);
  ParamTexts(const ParamTexts&) = delete;
  ParamTexts& operator=(const ParamTexts&) = delete;
  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> values_;
};

class WriteSession {
 public:
  // The connection goes into libpq's nonblocking mode: a copy's lines are handed to libpq whole and sent
  // as the server takes them, while the run goes on (results are still waited for where they are read).
  explicit WriteSession(PGconn* conn);
  WriteSession(const WriteSession&) = delete;
  WriteSession& operator=(const WriteSession&) = delete;
  ~WriteSession() { PQfinish(conn_); }

  // The name of the host's statement `sql` prepared on the session, preparing it the first time (once
  // nothing is queued). Failing to prepare it is "<context>: <the server's message>" (the message alone
  // without a context); a failure of what was queued is returned as it is.
  Status Prepared(std::string_view sql, const std::string& context, const std::string** name);
  // Queues the prepared statement `name` with `params`; its failure is "<context>: <the server's message>".
  // Fails, queueing nothing, once something queued before has failed.
  Status Queue(const std::string& name, const std::vector<Value>& params, const std::string& context);
  // Queues `update` of one row with `params`, as Queue queues update.sql prepared. Rows of one update queued
  // one after another, of distinct keys and with nothing queued between them, go to the server as one
  // statement, "UPDATE ... FROM (VALUES ...)", inside a savepoint: when it fails, the rows are run again one
  // by one from the savepoint and the failure is that of the row that fails on its own, "<context>: <the
  // server's message>".
  Status QueueUpdate(const RowUpdate& update, const std::vector<Value>& params, const std::string& context);
  // Queues `update` of one row as QueueUpdate does, with a context for each of its set columns
  // (Database::UpdateColumnsQueued): rows that fail on their own are run again column by column, and the
  // failure is that of the first column that fails on its own, "<contexts[i]>: <the server's message>".
  Status QueueColumnsUpdate(const RowUpdate& update, const std::vector<Value>& params,
                            const std::vector<std::string>& contexts);
  // Starts `copy`, a COPY ... FROM STDIN, once nothing else is queued, sends `data` (`rows` lines) as its
  // input and queues its outcome: statements queued while the server copies wait here and are sent once it
  // is done. Its failure is "<context>: <the server's message>" (the message alone without a context), with
  // the context of the line the server refused, as the server names it, or contexts.Unknown.
  Status Copy(const std::string& copy, const std::string& data, std::size_t rows, RowContexts contexts);
  // Queues `rows` lines of `data` for `copy`, a COPY into `table`, as Copy does, but holds them while fewer
  // than kCopyRows lines of that statement are held, so that the server runs one COPY for many batches: a
  // COPY's own cost (its set-up, its constraints made ready, the slots of its rows) is that of several
  // hundred rows. Held lines go to the server once enough are held, before a later write of the same table
  // (QueueUpdate) or any statement queued (Queue), and before the session is used for anything else (Idle).
  // A write of another table queued meanwhile may run before them: in one transaction that changes only
  // which of two refusals is learnt first, and what a trigger of one table would see of the other.
  // `binary`: `copy` is in binary format and `data` its tuples alone (postgres_binary_copy.h).
  Status CopyQueued(std::string_view table, const std::string& copy, std::string_view data, std::size_t rows,
                    const RowContexts& contexts, bool binary);
  // When the failure so far is that of the last copy's, the line of its data (counted from 1) that the server
  // named; 0 otherwise.
  long failed_copy_line() const { return failed_copy_line_; }
  // The session in *conn with nothing queued and out of pipeline mode: waits for every outcome. Fails with
  // the first failure of what was queued, and so does every call after it until Forget.
  Status Idle(PGconn** conn);
  // The session out of pipeline mode whatever came of what was queued, with the failure forgotten: for the
  // rollback.
  PGconn* Forget();

 private:
  // Statements sent between reads of the outcomes that have come back, so that the results held stay few.
  static constexpr std::size_t kReadEvery = 64;

  // Lines of one COPY statement held at most before they are sent (about 1 MB of the run's entries).
  static constexpr std::size_t kCopyRows = 16384;

  // Rows of an update sent together at most.
  static constexpr std::size_t kRowsTogether = 32;

  // An update's statements: for one row, and for rows together by their count.
  struct UpdateForm {
    std::string single;              // the one-row statement's prepared name
    std::string head;                // the rows-together statement's text up to its rows
    std::string tail;                // and after them
    std::vector<std::string> types;  // each value's type; empty when rows are not sent together
    std::map<std::size_t, const std::string*> together;  // prepared names by the count of rows
    std::vector<std::string> columns;  // each set column's one-column statement's prepared name, once asked
  };
  // Rows of one update queued to go together.
  struct Rows {
    UpdateForm* form = nullptr;
    std::vector<Value> params;          // each row's, one row after another
    std::vector<std::string> contexts;  // each row's
    std::vector<std::string> keys;      // each row's key, as text
    // Each row's set columns' contexts, one row after another; empty when each row is named whole.
    std::vector<std::string> column_contexts;
  };
  struct Held {
    std::string name;
    std::vector<Value> params;
    std::string context;
    std::shared_ptr<const Rows> rows;
  };
  struct Sent {
    std::string context;
    std::shared_ptr<const Rows> rows;  // the rows sent together, when the statement is theirs
  };

  // Lines held for one COPY statement.
  struct HeldCopy {
    std::string table;
    std::string copy;
    std::string data;
    std::size_t rows = 0;
    RowContexts contexts;
    bool binary = false;
  };

  // Sends the lines held for COPY into `table` (into every table when empty), in the order each statement's
  // were first held.
  void SendHeldCopies(std::string_view table = {});
  // Copy, once what was queued before is done.
  void StartCopy(const std::string& copy, const std::string& data, std::size_t rows, RowContexts contexts,
                 bool binary = false);
  // The update's statements, preparing its one-row statement and reading its columns' types the first time.
  Status FormOf(const RowUpdate& update, const std::string& context, UpdateForm** form);
  // QueueUpdate's and QueueColumnsUpdate's: `column_contexts` nullptr for a row named whole.
  Status QueueRow(const RowUpdate& update, const std::vector<Value>& params, const std::string& context,
                  const std::vector<std::string>* column_contexts);
  // Sends the one-column statements of one row of `form` (with `width` values), each with its context, or
  // holds them while a copy runs.
  void SendColumns(const UpdateForm& form, const std::vector<Value>& row, const std::string* contexts);
  // Sends the rows queued together, or holds them while a copy runs: as one statement when they are more
  // than one.
  void SendRows();
  // Sends a statement, or holds it while a copy runs.
  void SendOrHold(const std::string& name, const std::vector<Value>& params, const std::string& context,
                  std::shared_ptr<const Rows> rows);
  // Waits for every outcome and leaves pipeline mode.
  void Drain();
  // The failure so far, once the rows of a failed statement of rows together were run again one by one.
  Status Outcome();
  // Sends a statement in the pipeline, entering it when out of it.
  void Send(const std::string& name, const std::vector<Value>& params, const std::string& context,
            std::shared_ptr<const Rows> rows = nullptr);
  // Takes the outcomes of the pipeline that have come back, without waiting.
  void ReadArrived();
  // Takes every outcome up to the end of the pipeline, waiting for them.
  void ReadToSync();
  // Takes a result of the oldest statement whose outcome is not read yet.
  void Take(PGresult* r);
  // Takes the copy's outcome, waiting for it when `wait`; then sends the statements held.
  void ReadCopy(bool wait);
  void Fail(Status failure);
  // "<context>: <message>", or the message alone without a context.
  static Status Failure(const std::string& context, const std::string& message);

  PGconn* conn_;
  std::deque<Sent> contexts_;  // the statements sent whose outcome is not read yet, oldest first
  std::size_t sent_ = 0;       // statements sent since the pipeline was entered
  bool copying_ = false;       // a copy is sent whose outcome is not read yet
  RowContexts copy_contexts_;  // of the copy's rows
  std::size_t copy_rows_ = 0;
  long failed_copy_line_ = 0;
  std::vector<Held> held_;                                    // statements queued while copying, in order
  std::vector<HeldCopy> held_copies_;                         // lines queued for COPY, not yet sent
  std::map<std::string, std::string, std::less<>> prepared_;  // names by statement
  std::map<std::string, UpdateForm, std::less<>> updates_;    // by the update's one-row statement
  std::shared_ptr<Rows> queued_rows_;                         // rows queued together, not yet sent
  std::shared_ptr<const Rows> failed_rows_;                   // rows whose statement failed, to run again
  Status failure_;
};

}  // namespace tolvs::payroll::postgres

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_WRITE_SESSION_H_
