// The PostgreSQL session that writes, with the statements queued on it: they are sent in libpq's pipeline
// mode without waiting for each outcome, which are read as they come back and, at the latest, before the
// session is used for anything else. The connection is reached only through Idle, which first waits for
// everything queued and leaves pipeline mode, so that nothing can use the session in the middle of a
// pipeline.
#ifndef TOLVS_PAYROLL_BACKEND_POSTGRES_WRITE_SESSION_H_
#define TOLVS_PAYROLL_BACKEND_POSTGRES_WRITE_SESSION_H_

#include <libpq-fe.h>

#include <cstddef>
#include <deque>
#include <string>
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
  explicit WriteSession(PGconn* conn) : conn_(conn) {}
  WriteSession(const WriteSession&) = delete;
  WriteSession& operator=(const WriteSession&) = delete;
  ~WriteSession() { PQfinish(conn_); }

  // Sends the prepared statement `name` with `params`, entering pipeline mode when out of it; its failure is
  // "<context>: <the server's message>". Fails, sending nothing, once a statement queued before has failed.
  Status Queue(const std::string& name, const ParamTexts& params, const std::string& context);
  // Runs `copy`, a COPY ... FROM STDIN, with `data` as its input, once nothing is queued.
  Status Copy(const std::string& copy, const std::string& data);
  // The session in *conn with nothing queued and out of pipeline mode: waits for every outcome. Fails with
  // the first failure of a queued statement, and so does every call after it until Forget.
  Status Idle(PGconn** conn);
  // The session out of pipeline mode whatever came of what was queued, with the failure forgotten: for the
  // rollback.
  PGconn* Forget();

 private:
  // Outcomes read without waiting between Queue's reads: the results held in memory stay few.
  static constexpr std::size_t kReadEvery = 64;

  // Takes the outcomes that have come back, without waiting.
  void ReadArrived();
  // Takes every outcome up to the end of the pipeline, waiting for them.
  void ReadToSync();
  // Takes a result of the oldest statement whose outcome is not read yet.
  void Take(PGresult* r);
  void Fail(Status failure);

  PGconn* conn_;
  std::deque<std::string> contexts_;  // of the statements sent whose outcome is not read yet, oldest first
  std::size_t sent_ = 0;              // statements sent since the pipeline was entered
  Status failure_;
};

}  // namespace tolvs::payroll::postgres

#endif  // TOLVS_PAYROLL_BACKEND_POSTGRES_WRITE_SESSION_H_
