// The module's statements on PostgreSQL, handed over as text, run as shapes: the statement with its string
// literals taken out as parameters (literal_params.h), prepared once on the reading session and executed with
// each statement's literals, so that the server parses and analyses a shape once instead of every statement.
// The session plans every execution for the values it is given (plan_cache_mode = force_custom_plan), as it
// plans a statement's own text: a parameter whose type the server infers from its place is the literal's
// type, so the rows, and the plan that orders them, are the text's.
#ifndef TOLVS_PAYROLL_BACKEND_POSTGRES_STATEMENT_SHAPES_H_
#define TOLVS_PAYROLL_BACKEND_POSTGRES_STATEMENT_SHAPES_H_

#include <libpq-fe.h>

#include <map>
#include <string>
#include <string_view>

namespace tolvs::payroll {

class PostgresStatementShapes {
 public:
  // `reader` is the reading session, which outlives this.
  explicit PostgresStatementShapes(PGconn* reader) : reader_(reader) {}
  PostgresStatementShapes(const PostgresStatementShapes&) = delete;
  PostgresStatementShapes& operator=(const PostgresStatementShapes&) = delete;

  // Sends `sql` as its shape with its literals as the parameters; its results are then the session's to
  // read. False, with nothing sent, when it may not: TOLVS_STATEMENTS_AS_GIVEN is set, the session cannot
  // plan for each execution's values, the statement has no literal to take out or holds anything the
  // parameterizer does not read for certain, the shape does not prepare, or kMostShapes are kept already.
  // The session must have no statement running.
  bool Send(std::string_view sql);

 private:
  // Whether shapes may run on the session. Decided once.
  bool Allowed();
  // The prepared statement's name for `shape` with `params` parameters; nullptr when it does not prepare.
  const std::string* Prepared(const std::string& shape, std::size_t params);

  static constexpr std::size_t kMostShapes = 256;

  PGconn* reader_;
  int allowed_ = -1;                          // Allowed: -1 not yet decided
  std::map<std::string, std::string> names_;  // shape → prepared statement, "" when it did not prepare
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_POSTGRES_STATEMENT_SHAPES_H_
