// The reading session's pipeline: the pieces sent ahead taken back as they come (Take, Settle), and the one
// host query that may ride at its end (QueueAhead, TakeAhead).
#include "payroll/postgres/postgres_loan_batches.h"

namespace tolvs::payroll {

void PostgresLoanBatches::QueueAhead(std::string name, std::vector<std::string> params) {
  Settle();
  ahead_.result.reset();
  ahead_.name = std::move(name);
  ahead_.params = std::move(params);
  ahead_.state = Ahead::State::kQueued;
}

PGresult* PostgresLoanBatches::TakeAhead(const std::string& name, const std::vector<std::string>& params) {
  Settle();
  const bool same = ahead_.state == Ahead::State::kHeld && ahead_.name == name && ahead_.params == params;
  ahead_.state = Ahead::State::kNone;
  if (!same) {
    ahead_.result.reset();
    return nullptr;
  }
  ++answered_ahead_;
  return ahead_.result.release();
}

void PostgresLoanBatches::SendAhead() {
  if (ahead_.state != Ahead::State::kQueued) return;
  ahead_.state = Ahead::State::kNone;
  if (!EnterPipeline()) return;
  std::vector<const char*> values;
  values.reserve(ahead_.params.size());
  for (const std::string& p : ahead_.params) values.push_back(p.c_str());
  if (PQsendQueryPrepared(reader_, ahead_.name.c_str(), static_cast<int>(values.size()), values.data(),
                          nullptr, nullptr, 0) != 1)
    return;
  ahead_.state = Ahead::State::kSent;
  pending_.push_back({nullptr, ""});
}

bool PostgresLoanBatches::EnterPipeline() {
  if (PQpipelineStatus(reader_) != PQ_PIPELINE_OFF) return true;
  // libpq keeps a finished statement's single-row mode until a statement is sent outside a pipeline: the
  // first query of a pipeline entered right after it would come a row at a time. An empty statement ends it.
  if (single_row_used_) PQclear(PQexec(reader_, ""));
  single_row_used_ = false;
  return PQenterPipelineMode(reader_) == 1;
}

void PostgresLoanBatches::HoldAhead(PGresult* r) {
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    ahead_.result.reset(r);
    ahead_.state = Ahead::State::kHeld;
  } else {
    // Run again as it comes, for its own failure.
    PQclear(r);
    ahead_.state = Ahead::State::kNone;
  }
}

void PostgresLoanBatches::Take(const Batch* batch) {
  while (!pending_.empty()) {
    const Pending next = pending_.front();
    pending_.pop_front();
    PGresult* r = PQgetResult(reader_);
    if (r == nullptr) {
      // The connection is gone: nothing more comes.
      pending_.push_front(next);
      for (const Pending& p : pending_) {
        if (p.batch == nullptr) {
          ahead_.state = Ahead::State::kNone;
          continue;
        }
        p.batch->sent = false;
        p.batch->by_loan.clear();
      }
      pending_.clear();
      return;
    }
    if (next.batch == nullptr) {
      HoldAhead(r);
    } else {
      Group(r, next.order_column, next.batch);
    }
    // Each query's results end with a null result.
    while ((r = PQgetResult(reader_)) != nullptr) PQclear(r);
    if (next.batch == nullptr) continue;
    next.batch->sent = false;
    if (next.batch == batch) return;
  }
}

void PostgresLoanBatches::Settle() {
  if (PQpipelineStatus(reader_) == PQ_PIPELINE_OFF) return;
  Take(nullptr);
  // The end of the pipeline.
  while (true) {
    PGresult* r = PQgetResult(reader_);
    if (r == nullptr) {
      if (PQstatus(reader_) == CONNECTION_BAD || PQisBusy(reader_) == 0) break;
      continue;
    }
    const bool synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (synced) break;
  }
  PQexitPipelineMode(reader_);
}

}  // namespace tolvs::payroll
