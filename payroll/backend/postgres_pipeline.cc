#include "payroll/backend/postgres_pipeline.h"

#include "payroll/backend/postgres_results.h"

namespace tolvs::payroll::postgres {

void ParamTexts(const std::vector<Value>& params, std::vector<std::string>* texts,
                std::vector<const char*>* values) {
  texts->assign(params.size(), std::string());
  values->assign(params.size(), nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].is_null()) continue;
    (*texts)[i] = params[i].AsText();
    (*values)[i] = (*texts)[i].c_str();
  }
}

namespace {

// Reads what is left of the pipeline up to its sync and leaves pipeline mode; false when the connection
// cannot. Two null pointers in a row: nothing more is coming (a broken connection).
bool EndPipeline(PGconn* conn) {
  for (int nothing = 0; nothing < 2;) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) {
      ++nothing;
      continue;
    }
    nothing = 0;
    const bool synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (synced) break;
  }
  return PQexitPipelineMode(conn) == 1;
}

}  // namespace

Status ExecutePipelined(PGconn* conn, const std::string& name, const std::vector<std::vector<Value>>& params,
                        std::size_t* failed) {
  *failed = params.size();
  if (params.empty()) return Status::Ok();
  if (PQenterPipelineMode(conn) != 1) return Status::Error(MessageOf(nullptr, conn));
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::size_t sent = 0;
  for (; sent < params.size(); ++sent) {
    ParamTexts(params[sent], &texts, &values);
    if (PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                            nullptr, 0) != 1) {
      break;
    }
  }
  Status status;
  if (sent < params.size()) {
    status = Status::Error(MessageOf(nullptr, conn));
    *failed = sent;
  }
  if (PQpipelineSync(conn) != 1) {
    if (status.ok()) status = Status::Error(MessageOf(nullptr, conn));
    if (*failed == params.size()) *failed = 0;
    PQexitPipelineMode(conn);
    return status;
  }
  // Each statement's answer, then a null pointer; after the first failure the rest come back aborted.
  for (std::size_t i = 0; i < sent; ++i) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) {
      if (status.ok()) {
        status = Status::Error(MessageOf(nullptr, conn));
        *failed = i;
      }
      break;
    }
    const ExecStatusType result = PQresultStatus(r);
    if (result != PGRES_COMMAND_OK && result != PGRES_TUPLES_OK && status.ok()) {
      status = Status::Error(MessageOf(r, conn));
      *failed = i;
    }
    PQclear(r);
    while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
  }
  if (!EndPipeline(conn) && status.ok()) {
    status = Status::Error(MessageOf(nullptr, conn));
    *failed = 0;
  }
  return status;
}

}  // namespace tolvs::payroll::postgres
