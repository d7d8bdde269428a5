// The PostgreSQL backend, through libpq. The host's own queries are prepared once per connection and run
// with parameters, queued ones in a pipeline (postgres_write_session.h); the module's pass-through statements
// run on a second, read-only session, answered from rows read ahead for the loans being computed
// (postgres_loan_batches.h), as shapes read whole up to a bound (postgres_statement_shapes.h) or as their
// text read a row at a time (single-row mode), so a large result is never held whole. A host query inside a
// transaction reads its rows through a server-side cursor a batch at a time (postgres_fetch_cursor.h).
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_DATABASE_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_DATABASE_H_

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payroll/backend/committed_reads.h"
#include "payroll/backend/database.h"
#include "payroll/backend/expected_loans.h"
#include "payroll/backend/text_collations.h"
#include "payroll/postgres/postgres_binary_copy.h"
#include "payroll/postgres/postgres_catalog.h"
#include "payroll/postgres/postgres_fetch_cursor.h"
#include "payroll/postgres/postgres_loan_batches.h"
#include "payroll/postgres/postgres_results.h"
#include "payroll/postgres/postgres_statement_shapes.h"
#include "payroll/postgres/postgres_write_session.h"

namespace tolvs::payroll {

// The databases' interface on PostgreSQL: a writing session and a read-only one.
class PostgresDatabase : public Database,
                         public TextCollations,
                         public ExpectedLoans,
                         public CommittedReads,
                         private postgres::CursorSession {
 public:
  PostgresDatabase(PGconn* conn, PGconn* reader)
      : session_(conn), reader_(reader), shapes_(reader), batches_(reader) {}
  ~PostgresDatabase() override { PQfinish(reader_); }

  Status Execute(std::string_view sql, const std::vector<Value>& params) override;
  Status ExecuteQueued(std::string_view sql, const std::vector<Value>& params,
                       const std::string& context) override;

  Status UpdateQueued(const RowUpdate& update, const std::vector<Value>& params,
                      const std::string& context) override {
    return session_.QueueUpdate(update, params, context);
  }

  Status UpdateColumnsQueued(const RowUpdate& update, const std::vector<Value>& params,
                             const std::vector<std::string>& contexts) override {
    return session_.QueueColumnsUpdate(update, params, contexts);
  }

  Status Flush() override {
    PGconn* conn = nullptr;
    return session_.Idle(&conn);
  }

  // Inside a transaction a query's rows stream through a cursor, but for texts run many times over a few
  // rows (CursorChoice); outside one (no cursor outlives its statement there) they are read whole.
  Status Query(std::string_view sql, const std::vector<Value>& params,
               std::unique_ptr<Cursor>* rows) override;
  Status PassThrough(std::string_view sql, std::unique_ptr<Cursor>* rows) override;

  // One COPY of these rows alone, so that the line the server names in a refusal is one of theirs.
  Status BulkInsert(std::string_view table, const std::vector<std::string>& columns,
                    const std::vector<ValueView>& values) override;
  // Held with the rows queued before for the same table, and copied with them (WriteSession::CopyQueued):
  // in binary format where every column and value allows it, so that the server parses no text.
  Status BulkInsertQueued(std::string_view table, const std::vector<std::string>& columns,
                          const std::vector<ValueView>& values, const RowContexts& contexts) override;
  // One COPY of every row; the line the server names in a refusal is the row's.
  Status InsertNamedRows(std::string_view table, const std::vector<std::string>& columns,
                         const std::vector<ValueView>& values, const RowNamer& name_row) override;

  Status Begin(bool write) override;
  Status Commit() override;
  void Rollback() override;

  Status TableColumns(std::string_view table, std::vector<std::string>* columns) override {
    return postgres::TableColumns(*this, table, columns);
  }
  Status ColumnsNotInByteOrder(std::string_view table, const std::vector<std::string>& columns,
                               std::vector<std::pair<std::string, std::string>>* unordered) override {
    return postgres::ColumnsNotInByteOrder(*this, table, columns, unordered);
  }
  Status HoldsTables(bool* any) override { return postgres::HoldsTables(*this, any); }
  TextCollations* text_collations() override { return this; }
  ExpectedLoans* expected_loans() override { return this; }
  CommittedReads* committed_reads() override { return this; }

  // On the reading session, each query prepared once; answered from the rows of the same query sent ahead
  // when they came.
  Status QueryCommitted(std::string_view sql, const std::vector<Value>& params,
                        std::unique_ptr<Cursor>* rows) override;
  // Sent after the batch queries of the next loans told (ExpectLoans), in their pipeline; not while the
  // module's statements run as given, so that such a run reads everything as it comes.
  void QueryCommittedAhead(std::string_view sql, const std::vector<Value>& params) override;
  void ExpectLoans(std::vector<ExpectedLoan> loans) override;
  long queries_answered_ahead() const override { return batches_.answered_ahead(); }
  long statements_answered() const override { return batches_.answered(); }
  long batches_read() const override { return batches_.batches(); }

  std::string_view Backend() const override { return "postgresql"; }

  static Status Simple(PGconn* conn, const std::string& sql);

 private:
  static Status ErrorOf(const PGresult* r, PGconn* conn) {
    return Status::Error(postgres::MessageOf(r, conn));
  }

  // The name of QueryCommitted's statement `sql` on the settled reading session, preparing it the first time.
  Status CommittedStatement(std::string_view sql, const std::string** name);

  // The parameters' texts, as ParamTexts sends them; false when one is NULL (such a query is not sent ahead).
  static bool TextsOf(const std::vector<Value>& params, std::vector<std::string>* texts);

  // The rows of the host's query `sql` read whole, on the idle writing session `conn`; their count in
  // *count, when asked.
  Status QueryWhole(PGconn* conn, std::string_view sql, const std::vector<Value>& params,
                    std::unique_ptr<Cursor>* rows, int* count);

  // Declares a cursor for `sql` on the idle writing session `conn`, inside its transaction, and reads its
  // first batch in the same round trip, with the cursors left before their end closed first: a query of a
  // few rows costs one round trip, and one that fails at once fails here. The rows of the first batch in
  // *count.
  Status OpenCursor(PGconn* conn, std::string_view sql, const std::vector<Value>& params,
                    std::unique_ptr<Cursor>* rows, int* count);

  // A transaction begins or ends: its cursors end with it.
  void NextTransaction();

  Status FetchBatch(const std::string& name, PGresult** batch) override;
  void ReleaseCursor(const std::string& name, std::uint64_t transaction, bool open) override;

  // The binary form of each of `columns` of `table`, looked up once; empty when one has none (or the table
  // is not found), so that its rows go in text format.
  Status BinaryColumns(std::string_view table, const std::vector<std::string>& columns,
                       const std::vector<postgres::BinaryColumn>** out);

  // COPY ... FROM STDIN in text format: one line a row, values apart by tabs, each written as the INSERT
  // statements' parameters are (so the server reads the same numbers), with backslash escapes.
  static Status CopyOf(std::string_view table, const std::vector<std::string>& columns,
                       const std::vector<ValueView>& values, std::string* sql, std::string* data);

  postgres::WriteSession session_;  // the connection that writes, and reads the host's own queries
  PGconn* reader_;
  PostgresStatementShapes shapes_;  // the module's statements as shapes, on the reading session
  PostgresLoanBatches batches_;     // the module's LIB and DCPT statements read ahead, on the reading session
  postgres::StreamCursor* active_ = nullptr;  // the pass-through statement the reading session is streaming
  std::map<std::string, std::string, std::less<>> committed_;  // QueryCommitted's statements, by text
  std::uint64_t transaction_ = 0;          // counts the transactions begun and ended, for their cursors
  std::vector<std::string> free_cursors_;  // names of cursors not in use
  std::vector<std::string> closing_;       // of cursors left open in this transaction, to close
  postgres::CursorChoice choice_;          // which queries run as cursors
  long cursors_made_ = 0;
  std::string copy_data_;  // the lines of the rows queued last, kept for its room
  std::map<std::string, std::vector<postgres::BinaryColumn>> binary_columns_;  // by table and columns
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_DATABASE_H_
