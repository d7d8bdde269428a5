// The module's statements on PostgreSQL, handed over as text, run as shapes: the statement with its string
// literals taken out as parameters (literal_params.h), prepared once on the reading session and executed with
// each statement's literals, so that the server parses, analyses and plans a shape once instead of every
// statement. A parameter whose type the server infers from its place is the literal's type, so the rows are
// the text's as a set; the plan, made once for every value (plan_cache_mode = force_generic_plan), may differ
// from the text's, and so may the order of rows its ORDER BY leaves open.
//
// So only a shape whose text leaves nothing but that order to the plan is prepared (plan_free_rows.h), and
// each execution's rows are read whole and used only when they are in the one order every plan gives: at
// most one row, or each row differing from the one before in an ORDER BY column whose values print one way
// each (dates, integers, timestamps). Otherwise, and when the execution fails or gives more than
// kMostHeldRows rows, the statement runs as the text handed over, with its own rows and messages.
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_STATEMENT_SHAPES_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_STATEMENT_SHAPES_H_

#include <libpq-fe.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvs::payroll {

class PostgresStatementShapes {
 public:
  // The most rows of one execution held to be checked; a shape that gives more runs as its text from then on.
  static constexpr std::size_t kMostHeldRows = 4096;

  // `reader` is the reading session, which outlives this.
  explicit PostgresStatementShapes(PGconn* reader) : reader_(reader) {}
  PostgresStatementShapes(const PostgresStatementShapes&) = delete;
  PostgresStatementShapes& operator=(const PostgresStatementShapes&) = delete;

  // Sends `sql` as its shape with its literals as the parameters, in single-row mode; Read then takes its
  // rows. False, with nothing sent, when it may not: TOLVS_STATEMENTS_AS_GIVEN is set, the session cannot
  // take generic plans, the statement has no literal to take out or holds anything the parameterizer does not
  // read for certain, its text leaves more than the order of its rows to the plan, the shape does not
  // prepare, kMostShapes are kept already, or the shape's executions were too often not usable (below).
  // The session must have no statement running.
  bool Send(std::string_view sql);

  // Reads every result of the statement Send sent, leaving the session free. True when its rows, in
  // *rows (single-row results, the caller's to clear), are the text's in the text's order. False, with
  // *rows empty, when the execution failed, gave more than kMostHeldRows rows, or gave rows whose order
  // another plan could change: the statement is then to run as its text.
  bool Read(std::vector<PGresult*>* rows);

 private:
  struct Shape {
    std::string name;                   // the prepared statement; "" when the shape is not to be used
    std::vector<std::string> order_by;  // result columns its ORDER BY orders by, lower-cased
    long executions = 0;
    long unusable = 0;  // executions whose rows were not used
  };

  // Whether shapes may run on the session. Decided once.
  bool Allowed();
  // The shape's state, prepared at first sight when it may be; nullptr when there is no room for it.
  Shape* Prepared(const std::string& shape, std::size_t params);
  // Whether `after` cannot come before `before` under any plan: they differ in a column of `columns`.
  static bool Follows(const PGresult* before, const PGresult* after, const std::vector<int>& columns);

  static constexpr std::size_t kMostShapes = 256;

  PGconn* reader_;
  int allowed_ = -1;                     // Allowed: -1 not yet decided
  std::map<std::string, Shape> shapes_;  // by shape text
  Shape* sent_ = nullptr;                // the shape Send sent, until Read
  // Send's shape and literals, kept so that their buffers serve every statement.
  std::string shape_;
  std::vector<std::string> literals_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_STATEMENT_SHAPES_H_
