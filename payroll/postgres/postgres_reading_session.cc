// The reading session: the module's pass-through statements, answered from the loans' rows read ahead, as
// shapes read whole or as their text streamed a row at a time, and the host's committed reads.
#include "payroll/backend/literal_params.h"
#include "payroll/postgres/postgres_database.h"

namespace tolvs::payroll {
namespace {

using postgres::HeldCursor;
using postgres::MessageOf;
using postgres::ParamTexts;
using postgres::ResultCursor;
using postgres::StreamCursor;

}  // namespace

Status PostgresDatabase::PassThrough(std::string_view sql, std::unique_ptr<Cursor>* rows) {
  // The extended protocol takes one statement only; the reading session refuses any change.
  const std::string text(sql);
  if (active_ != nullptr) active_->Detach();
  if (batches_.Answer(sql, rows)) return Status::Ok();
  if (shapes_.Send(sql)) {
    batches_.UsedSingleRowMode();
    std::vector<PGresult*> held;
    if (shapes_.Read(&held)) {
      *rows = std::make_unique<HeldCursor>(held);
      return Status::Ok();
    }
    // Run as it came: its rows in its own order, or its own failure.
  }
  if (!PQsendQueryParams(reader_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
    return Status::Error(MessageOf(nullptr, reader_));
  }
  PQsetSingleRowMode(reader_);
  batches_.UsedSingleRowMode();
  auto stream = std::make_unique<StreamCursor>(reader_, &active_);
  TOLVS_RETURN_IF_ERROR(stream->Start());
  *rows = std::move(stream);
  return Status::Ok();
}

// On the reading session, each query prepared once; answered from the rows of the same query sent ahead
// when they came.
Status PostgresDatabase::QueryCommitted(std::string_view sql, const std::vector<Value>& params,
                                        std::unique_ptr<Cursor>* rows) {
  if (active_ != nullptr) active_->Detach();
  batches_.Settle();
  const std::string* name = nullptr;
  TOLVS_RETURN_IF_ERROR(CommittedStatement(sql, &name));
  std::vector<std::string> texts;
  PGresult* ahead = TextsOf(params, &texts) ? batches_.TakeAhead(*name, texts) : batches_.TakeAhead("", {});
  if (ahead != nullptr) {
    *rows = std::make_unique<ResultCursor>(ahead);
    return Status::Ok();
  }
  const ParamTexts values(params);
  PGresult* r = PQexecPrepared(reader_, name->c_str(), values.count(), values.values(), nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    Status error = ErrorOf(r, reader_);
    PQclear(r);
    return error;
  }
  *rows = std::make_unique<ResultCursor>(r);
  return Status::Ok();
}

// Sent after the batch queries of the next loans told (ExpectLoans), in their pipeline; not while the
// module's statements run as given, so that such a run reads everything as it comes.
void PostgresDatabase::QueryCommittedAhead(std::string_view sql, const std::vector<Value>& params) {
  if (StatementsAsGiven()) return;
  if (active_ != nullptr) active_->Detach();
  batches_.Settle();
  const std::string* name = nullptr;
  std::vector<std::string> texts;
  if (!TextsOf(params, &texts) || !CommittedStatement(sql, &name).ok()) return;
  batches_.QueueAhead(*name, std::move(texts));
}

void PostgresDatabase::ExpectLoans(std::vector<ExpectedLoan> loans) {
  // The batch queries are sent at once, on a session with nothing else running.
  if (active_ != nullptr) active_->Detach();
  batches_.Expect(std::move(loans));
}

// The name of QueryCommitted's statement `sql` on the settled reading session, preparing it the first time.
Status PostgresDatabase::CommittedStatement(std::string_view sql, const std::string** name) {
  auto found = committed_.find(sql);
  if (found == committed_.end()) {
    const std::string made = "tolvs_committed_" + std::to_string(committed_.size() + 1);
    PGresult* p = PQprepare(reader_, made.c_str(), postgres::Numbered(sql).c_str(), 0, nullptr);
    const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
    Status error = ok ? Status::Ok() : ErrorOf(p, reader_);
    PQclear(p);
    TOLVS_RETURN_IF_ERROR(error);
    found = committed_.emplace(std::string(sql), made).first;
  }
  *name = &found->second;
  return Status::Ok();
}

// The parameters' texts, as ParamTexts sends them; false when one is NULL (such a query is not sent ahead).
bool PostgresDatabase::TextsOf(const std::vector<Value>& params, std::vector<std::string>* texts) {
  texts->clear();
  for (const Value& v : params) {
    if (v.is_null()) return false;
    texts->push_back(v.AsText());
  }
  return true;
}

}  // namespace tolvs::payroll
