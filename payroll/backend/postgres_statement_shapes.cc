/*
 * Runs a statement's text as a prepared statement with its string literals as parameters. Send
 * checks once that the session may do so, splits the text into shape and literals, and gets the
 * shape's prepared name from names_, preparing it on first sight. A false return leaves the caller
 * to run the text itself.
 */
#include "payroll/backend/postgres_statement_shapes.h"

#include <vector>

#include "payroll/backend/literal_params.h"

namespace tolvs::payroll {

bool PostgresStatementShapes::Send(std::string_view sql) {
  std::string shape;
  std::vector<std::string> literals;
  if (!Allowed() || !ParameterizeLiterals(sql, "$", &shape, &literals)) return false;
  const std::string* name = Prepared(shape, literals.size());
  if (name == nullptr) return false;
  std::vector<const char*> values(literals.size());
  for (std::size_t i = 0; i < literals.size(); ++i) values[i] = literals[i].c_str();
  return PQsendQueryPrepared(reader_, name->c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                             nullptr, 0) == 1;
}

bool PostgresStatementShapes::Allowed() {
  if (allowed_ < 0) {
    // Refusal is the answer until the SET succeeds, so a failure is not retried.
    allowed_ = 0;
    if (!StatementsAsGiven()) {
      // Outside any transaction, so that the setting stays for the session.
      PGresult* r = PQexec(reader_, "SET plan_cache_mode = force_custom_plan");
      allowed_ = PQresultStatus(r) == PGRES_COMMAND_OK && PQtransactionStatus(reader_) == PQTRANS_IDLE;
      PQclear(r);
    }
  }
  return allowed_ == 1;
}

const std::string* PostgresStatementShapes::Prepared(const std::string& shape, std::size_t params) {
  auto found = names_.find(shape);
  if (found == names_.end()) {
    // Shapes that did not prepare count too; those already kept go on running.
    if (names_.size() >= kMostShapes) return nullptr;
    // Entries are never erased, so the size gives each prepared shape a fresh number: the first is
    // tolvs_shape_1.
    std::string name = "tolvs_shape_" + std::to_string(names_.size() + 1);
    PGresult* r = PQprepare(reader_, name.c_str(), shape.c_str(), 0, nullptr);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (ok) {
      // Every literal taken out is one of the shape's parameters, and nothing else is.
      r = PQdescribePrepared(reader_, name.c_str());
      // With two literals taken out, a shape the server reads as having three parameters is
      // refused.
      ok = PQresultStatus(r) == PGRES_COMMAND_OK && PQnparams(r) == static_cast<int>(params);
      PQclear(r);
    }
    found = names_.emplace(shape, ok ? std::move(name) : std::string()).first;
  }
  // The pointer stays good as the map grows: std::map does not move its entries.
  return found->second.empty() ? nullptr : &found->second;
}

}  // namespace tolvs::payroll
