/*
 * Runs a statement as a prepared shape with its literals as parameters, and accepts the rows only
 * when their order is certain. Send looks the shape up in a map, preparing it on first sight, and
 * starts the execution; Read must follow each Send that returned true, since it takes the shape
 * from sent_ and drains the session. A false from either leaves the caller to run the text.
 * Refusals are remembered per shape as an empty name.
 */
#include "payroll/postgres/postgres_statement_shapes.h"

#include <cstring>

#include "payroll/backend/literal_params.h"
#include "payroll/backend/plan_free_rows.h"
#include "payroll/postgres/postgres_results.h"

namespace tolvs::payroll {
namespace {

using postgres::PrintsOneWay;

// The result columns named `names`, each of a type that prints one way; a name that is no column, or more
// than one, or of another type, is left out (it tells no rows apart).
std::vector<int> OrderColumns(const PGresult* row, const std::vector<std::string>& names) {
  std::vector<int> columns;
  for (const std::string& name : names) {
    int found = -1;
    int count = 0;
    for (int c = 0; c < PQnfields(row); ++c) {
      if (name == PQfname(row, c)) {
        found = c;
        ++count;
      }
    }
    // The count is tested first, so PQftype is never asked about column -1. Two result columns
    // called "id" give a count of 2, and neither is used.
    if (count == 1 && PrintsOneWay(PQftype(row, found))) columns.push_back(found);
  }
  return columns;
}

// After this many unusable executions, and when they are a quarter of all, a shape runs as its text.
constexpr long kUnusableToGiveUp = 16;

}  // namespace

bool PostgresStatementShapes::Send(std::string_view sql) {
  if (!Allowed() || !ParameterizeLiterals(sql, "$", &shape_, &literals_)) return false;
  Shape* prepared = Prepared(shape_, literals_.size());
  if (prepared == nullptr || prepared->name.empty()) return false;
  // These pointers borrow the buffers of literals_, which must stay unchanged until libpq has
  // copied them in the send below.
  std::vector<const char*> values(literals_.size());
  for (std::size_t i = 0; i < literals_.size(); ++i) values[i] = literals_[i].c_str();
  if (PQsendQueryPrepared(reader_, prepared->name.c_str(), static_cast<int>(values.size()), values.data(),
                          nullptr, nullptr, 0) != 1)
    return false;
  PQsetSingleRowMode(reader_);
  // The pointer stays good until Read because map nodes do not move and no shape is erased.
  sent_ = prepared;
  return true;
}

bool PostgresStatementShapes::Read(std::vector<PGresult*>* rows) {
  Shape& shape = *sent_;
  sent_ = nullptr;
  ++shape.executions;
  bool usable = true;
  bool too_many = false;
  std::vector<int> columns;
  while (PGresult* r = PQgetResult(reader_)) {
    const ExecStatusType status = PQresultStatus(r);
    if (usable && status == PGRES_SINGLE_TUPLE) {
      // The first row has nothing to be compared with; it only fixes the column positions for the
      // rest. With no columns found, a second row makes the execution unusable.
      if (rows->empty()) {
        columns = OrderColumns(r, shape.order_by);
      } else if (rows->size() == kMostHeldRows) {
        usable = false;
        too_many = true;
      } else if (!Follows(rows->back(), r, columns)) {
        usable = false;
      }
      if (usable) {
        rows->push_back(r);
        continue;
      }
    } else if (status != PGRES_TUPLES_OK) {
      usable = false;
    }
    // Rows past the first unusable one are still fetched and cleared, because the session is free
    // only once PQgetResult returns null.
    PQclear(r);
  }
  if (usable) return true;
  for (PGresult* r : *rows) PQclear(r);
  rows->clear();
  ++shape.unusable;
  // With 16 unusable, a shape is given up at 64 executions (16 * 4 >= 64) but kept at 65. Too many
  // rows gives it up at once.
  if (too_many || (shape.unusable >= kUnusableToGiveUp && shape.unusable * 4 >= shape.executions))
    shape.name.clear();
  return false;
}

bool PostgresStatementShapes::Follows(const PGresult* before, const PGresult* after,
                                      const std::vector<int>& columns) {
  for (const int c : columns) {
    const bool null = PQgetisnull(before, 0, c);
    // A null beside a value counts as a difference; two nulls are a tie, left to the next column.
    if (null != static_cast<bool>(PQgetisnull(after, 0, c))) return true;
    if (null) continue;
    const int length = PQgetlength(before, 0, c);
    if (length != PQgetlength(after, 0, c) ||
        std::memcmp(PQgetvalue(before, 0, c), PQgetvalue(after, 0, c), static_cast<std::size_t>(length)) != 0)
      return true;
  }
  return false;
}

bool PostgresStatementShapes::Allowed() {
  if (allowed_ < 0) {
    allowed_ = 0;
    if (!StatementsAsGiven()) {
      // Outside any transaction, so that the setting stays for the session.
      PGresult* r = PQexec(reader_, "SET plan_cache_mode = force_generic_plan");
      allowed_ = PQresultStatus(r) == PGRES_COMMAND_OK && PQtransactionStatus(reader_) == PQTRANS_IDLE;
      PQclear(r);
    }
  }
  return allowed_ == 1;
}

PostgresStatementShapes::Shape* PostgresStatementShapes::Prepared(const std::string& shape,
                                                                  std::size_t params) {
  auto found = shapes_.find(shape);
  if (found != shapes_.end()) return &found->second;
  // Refused shapes take up room here too.
  if (shapes_.size() >= kMostShapes) return nullptr;
  Shape state;
  if (RowsFixedByText(shape, &state.order_by)) {
    std::string name = "tolvs_shape_" + std::to_string(shapes_.size() + 1);
    PGresult* r = PQprepare(reader_, name.c_str(), shape.c_str(), 0, nullptr);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (ok) {
      // Every literal taken out is one of the shape's parameters, and nothing else is.
      r = PQdescribePrepared(reader_, name.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK && PQnparams(r) == static_cast<int>(params);
      PQclear(r);
    }
    if (ok) state.name = std::move(name);
  }
  return &shapes_.emplace(shape, std::move(state)).first->second;
}

}  // namespace tolvs::payroll
