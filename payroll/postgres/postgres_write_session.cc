#include "payroll/postgres/postgres_write_session.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "payroll/postgres/postgres_binary_copy.h"
#include "payroll/postgres/postgres_results.h"

namespace tolvs::payroll::postgres {

WriteSession::WriteSession(PGconn* conn) : conn_(conn) {
  // Failing leaves the session blocking, which is slower but as sound.
  PQsetnonblocking(conn_, 1);
}

Status WriteSession::Failure(const std::string& context, const std::string& message) {
  return context.empty() ? Status::Error(message) : Status::Error(message).Context(context);
}

ParamTexts::ParamTexts(const std::vector<Value>& params) : texts_(params.size()), values_(params.size()) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].is_null()) continue;
    texts_[i] = params[i].AsText();
    values_[i] = texts_[i].c_str();
  }
}

Status WriteSession::Prepared(std::string_view sql, const std::string& context, const std::string** name) {
  auto prepared = prepared_.find(sql);
  if (prepared == prepared_.end()) {
    PGconn* conn = nullptr;
    TOLVS_RETURN_IF_ERROR(Idle(&conn));
    const std::string next = "tolvs_" + std::to_string(prepared_.size() + 1);
    PGresult* r = PQprepare(conn, next.c_str(), Numbered(sql).c_str(), 0, nullptr);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    const Status error = ok ? Status::Ok() : Failure(context, MessageOf(r, conn));
    PQclear(r);
    if (!ok) return error;
    prepared = prepared_.emplace(std::string(sql), next).first;
  }
  *name = &prepared->second;
  return Status::Ok();
}

Status WriteSession::Queue(const std::string& name, const std::vector<Value>& params,
                           const std::string& context) {
  SendRows();
  // Any table may be the statement's.
  SendHeldCopies();
  SendOrHold(name, params, context, nullptr);
  return Outcome();
}

void WriteSession::SendOrHold(const std::string& name, const std::vector<Value>& params,
                              const std::string& context, std::shared_ptr<const Rows> rows) {
  if (copying_) ReadCopy(false);
  if (!failure_.ok()) return;
  if (copying_) {
    held_.push_back({name, params, context, std::move(rows)});
  } else {
    Send(name, params, context, std::move(rows));
  }
}

Status WriteSession::Copy(const std::string& copy, const std::string& data, std::size_t rows,
                          RowContexts contexts) {
  PGconn* conn = nullptr;
  const Status before = Idle(&conn);
  if (!before.ok()) {
    // The failure is that of rows queued before, not of these.
    failed_copy_line_ = 0;
    return before;
  }
  StartCopy(copy, data, rows, std::move(contexts));
  return Outcome();
}

Status WriteSession::CopyQueued(std::string_view table, const std::string& copy, std::string_view data,
                                std::size_t rows, const RowContexts& contexts, bool binary) {
  TOLVS_RETURN_IF_ERROR(Outcome());
  // What the server has taken of a copy being sent makes room for the rest.
  if (copying_) ReadCopy(false);
  auto held = std::find_if(held_copies_.begin(), held_copies_.end(),
                           [&](const HeldCopy& h) { return h.copy == copy; });
  if (held == held_copies_.end()) {
    held_copies_.push_back({std::string(table), copy, {}, 0, {}, binary});
    held = std::prev(held_copies_.end());
  }
  held->contexts.Append(contexts, held->rows);
  held->data.append(data);
  held->rows += rows;
  if (held->rows < kCopyRows) return Outcome();
  HeldCopy full = std::move(*held);
  held_copies_.erase(held);
  SendRows();
  Drain();
  if (failure_.ok()) StartCopy(full.copy, full.data, full.rows, std::move(full.contexts), full.binary);
  return Outcome();
}

void WriteSession::SendHeldCopies(std::string_view table) {
  const auto named = [&](const HeldCopy& h) {
    return table.empty() ||
           std::equal(h.table.begin(), h.table.end(), table.begin(), table.end(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (auto h = held_copies_.begin(); h != held_copies_.end();) {
    if (!named(*h)) {
      ++h;
      continue;
    }
    HeldCopy sending = std::move(*h);
    h = held_copies_.erase(h);
    // Rows of updates gathered before these lines go first.
    SendRows();
    Drain();
    if (failure_.ok())
      StartCopy(sending.copy, sending.data, sending.rows, std::move(sending.contexts), sending.binary);
  }
}

void WriteSession::StartCopy(const std::string& copy, const std::string& data, std::size_t rows,
                             RowContexts contexts, bool binary) {
  const std::string context = contexts.Unknown(rows);
  PGresult* r = PQexec(conn_, copy.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) {
    Fail(Failure(context, MessageOf(r, conn_)));
    PQclear(r);
    return;
  }
  PQclear(r);
  failed_copy_line_ = 0;
  // In nonblocking mode libpq takes the lines whole into its output and sends what the server takes now;
  // the rest goes as the session is used again, at the latest while its outcome is waited for.
  const auto put = [&](std::string_view bytes) {
    return PQputCopyData(conn_, bytes.data(), static_cast<int>(bytes.size())) == 1;
  };
  const bool sent = binary ? put(BinaryCopyHeader()) && put(data) && put(BinaryCopyTrailer()) : put(data);
  const bool ended = PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") == 1;
  if (!sent || !ended) Fail(Failure(context, MessageOf(nullptr, conn_)));
  copying_ = true;
  copy_contexts_ = std::move(contexts);
  copy_rows_ = rows;
}

Status WriteSession::Idle(PGconn** conn) {
  *conn = conn_;
  SendRows();
  SendHeldCopies();
  Drain();
  return Outcome();
}

void WriteSession::Drain() {
  if (copying_) ReadCopy(true);
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) return;
  if (PQpipelineSync(conn_) == 1) {
    ReadToSync();
  } else {
    Fail(Status::Error(MessageOf(nullptr, conn_)));
  }
  contexts_.clear();
  sent_ = 0;
  if (PQexitPipelineMode(conn_) != 1) Fail(Status::Error(MessageOf(nullptr, conn_)));
}

PGconn* WriteSession::Forget() {
  held_.clear();
  held_copies_.clear();
  queued_rows_ = nullptr;
  failed_rows_ = nullptr;
  Drain();
  failed_copy_line_ = 0;
  failure_ = Status::Ok();
  return conn_;
}

void WriteSession::Send(const std::string& name, const std::vector<Value>& params, const std::string& context,
                        std::shared_ptr<const Rows> rows) {
  if (!failure_.ok()) return;
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) {
    Fail(Failure(context, MessageOf(nullptr, conn_)));
    return;
  }
  // libpq copies the parameters into its output.
  const ParamTexts texts(params);
  if (PQsendQueryPrepared(conn_, name.c_str(), texts.count(), texts.values(), nullptr, nullptr, 0) != 1) {
    Fail(Failure(context, MessageOf(nullptr, conn_)));
    return;
  }
  contexts_.push_back({context, std::move(rows)});
  // Sent now rather than when libpq's output fills, so that the server works on it while the run goes on.
  if (PQflush(conn_) < 0) {
    Fail(Failure(context, MessageOf(nullptr, conn_)));
    return;
  }
  if (++sent_ % kReadEvery == 0) ReadArrived();
}

void WriteSession::ReadArrived() {
  if (PQconsumeInput(conn_) != 1) {
    Fail(Status::Error(MessageOf(nullptr, conn_)));
    return;
  }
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
    const Sent* sent = contexts_.empty() ? nullptr : &contexts_.front();
    if (sent != nullptr && sent->rows != nullptr && failure_.ok()) {
      // Until the rows are run again one by one (Outcome), the failure is theirs together.
      failed_rows_ = sent->rows;
      Fail(Failure(sent->context + " or one of the " + std::to_string(sent->rows->contexts.size() - 1) +
                       " rows written with it",
                   MessageOf(r, conn_)));
    } else {
      Fail(Failure(sent == nullptr ? std::string() : sent->context, MessageOf(r, conn_)));
    }
  }
  PQclear(r);
}

void WriteSession::ReadCopy(bool wait) {
  if (!wait && PQconsumeInput(conn_) != 1) Fail(Status::Error(MessageOf(nullptr, conn_)));
  // The copy's results end with a null result; without waiting, only once they are all in.
  while (wait || !failure_.ok() || PQisBusy(conn_) == 0) {
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) {
      copying_ = false;
      break;
    }
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      const long line = CopyLineOf(r);
      if (failure_.ok()) failed_copy_line_ = line;
      const bool known = line >= 1 && static_cast<std::size_t>(line) <= copy_rows_;
      Fail(Failure(
          known ? copy_contexts_.Of(static_cast<std::size_t>(line) - 1) : copy_contexts_.Unknown(copy_rows_),
          MessageOf(r, conn_)));
    }
    PQclear(r);
  }
  if (copying_) return;
  for (const Held& h : held_) Send(h.name, h.params, h.context, h.rows);
  held_.clear();
}

void WriteSession::Fail(Status failure) {
  if (failure_.ok()) failure_ = failure.OfEarlierWrite();
}

}  // namespace tolvs::payroll::postgres
