/*
 * Queues prepared statements on one connection in pipeline mode and matches the outcomes to them
 * by order. Queue sends and adds a context; ReadArrived and ReadToSync remove the oldest context
 * when that statement's results end. The first failure stays in failure_ and stops later Queue and
 * Copy calls until Forget clears it. Copy goes through Idle first, since COPY cannot run in
 * pipeline mode.
 */
#include "payroll/backend/postgres_write_session.h"

#include "payroll/backend/postgres_results.h"

namespace tolvs::payroll::postgres {

// texts_ gets its full size up front, because the pointers in values_ point into its strings and a
// reallocation could leave them dangling. A null value keeps its null pointer, which sets it apart
// from an empty text.
ParamTexts::ParamTexts(const std::vector<Value>& params) : texts_(params.size()), values_(params.size()) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].is_null()) continue;
    texts_[i] = params[i].AsText();
    values_[i] = texts_[i].c_str();
  }
}

Status WriteSession::Queue(const std::string& name, const ParamTexts& params, const std::string& context) {
  if (!failure_.ok()) return failure_;
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) {
    return Status::Error(MessageOf(nullptr, conn_)).Context(context);
  }
  // libpq copies the parameters into its output, which goes to the server as it fills.
  if (PQsendQueryPrepared(conn_, name.c_str(), params.count(), params.values(), nullptr, nullptr, 0) != 1) {
    Fail(Status::Error(MessageOf(nullptr, conn_)).Context(context));
    return failure_;
  }
  // Added only once libpq has accepted the statement, so that contexts_ holds one entry for each
  // outcome still to come.
  contexts_.push_back(context);
  if (++sent_ % kReadEvery == 0) ReadArrived();
  // May be the failure of an earlier statement, just read by ReadArrived, with that one's context.
  return failure_;
}

Status WriteSession::Idle(PGconn** conn) {
  *conn = conn_;
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) return failure_;
  if (PQpipelineSync(conn_) == 1) {
    ReadToSync();
  } else {
    Fail(Status::Error(MessageOf(nullptr, conn_)));
  }
  // After a broken connection some contexts can be left; they must not be matched to the next
  // pipeline's results.
  contexts_.clear();
  sent_ = 0;
  if (PQexitPipelineMode(conn_) != 1) Fail(Status::Error(MessageOf(nullptr, conn_)));
  return failure_;
}

Status WriteSession::Copy(const std::string& copy, const std::string& data) {
  PGconn* conn = nullptr;
  TOLVS_RETURN_IF_ERROR(Idle(&conn));
  PGresult* r = PQexec(conn, copy.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) {
    Status error = Status::Error(MessageOf(r, conn));
    PQclear(r);
    return error;
  }
  PQclear(r);
  const bool sent = PQputCopyData(conn, data.data(), static_cast<int>(data.size())) == 1;
  // A null message ends the input normally; a text makes the server fail the COPY, so a partial
  // input is not kept.
  const bool ended = PQputCopyEnd(conn, sent ? nullptr : "the rows could not be sent") == 1;
  Status status = sent && ended ? Status::Ok() : Status::Error(MessageOf(nullptr, conn));
  // Read down to the null result even after an error, or the connection would not take its next
  // command.
  while (PGresult* result = PQgetResult(conn)) {
    if (status.ok() && PQresultStatus(result) != PGRES_COMMAND_OK)
      status = Status::Error(MessageOf(result, conn));
    PQclear(result);
  }
  return status;
}

PGconn* WriteSession::Forget() {
  PGconn* conn = nullptr;
  (void)Idle(&conn);
  // Cleared after Idle, which may itself record a failure while it reads the outcomes.
  failure_ = Status::Ok();
  return conn;
}

void WriteSession::ReadArrived() {
  if (PQconsumeInput(conn_) != 1) {
    Fail(Status::Error(MessageOf(nullptr, conn_)));
    return;
  }
  // PQgetResult would block while libpq is busy, so this stops at the first outcome not fully
  // here.
  while (!contexts_.empty() && PQisBusy(conn_) == 0) {
    PGresult* r = PQgetResult(conn_);
    // Each statement's results end with a null result.
    if (r == nullptr) {
      contexts_.pop_front();
    } else {
      Take(r);
    }
  }
}

// Two statements that return no rows read as result, null, result, null, sync: each null drops a
// context, and the sync ends the loop. A null straight after the last statement's null, where the
// sync was due, means that nothing more will come.
void WriteSession::ReadToSync() {
  bool ended = false;  // the last result was the end of a statement's
  while (true) {
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) {
      if (!contexts_.empty()) {
        contexts_.pop_front();
        ended = true;
        continue;
      }
      // Nothing is left to wait for, yet the pipeline's end has not come: the connection is gone.
      if (ended || PQstatus(conn_) == CONNECTION_BAD) {
        Fail(Status::Error(MessageOf(nullptr, conn_)));
        return;
      }
      ended = true;
      continue;
    }
    ended = false;
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      return;
    }
    Take(r);
  }
}

void WriteSession::Take(PGresult* r) {
  const ExecStatusType status = PQresultStatus(r);
  // After a failure the server skips the rest of the pipeline: those are reported as aborted.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_ABORTED) {
    // The front is still the statement that failed, as its context goes only with the null after
    // its results.
    const std::string context = contexts_.empty() ? std::string("writing") : contexts_.front();
    Fail(Status::Error(MessageOf(r, conn_)).Context(context));
  }
  PQclear(r);
}

void WriteSession::Fail(Status failure) {
  // Later failures are dropped: the first one is the cause to report.
  if (failure_.ok()) failure_ = std::move(failure);
}

}  // namespace tolvs::payroll::postgres
