#include "payroll/sqlite/sqlite_statement_shapes.h"

#include <cstdint>
#include <utility>

#include "payroll/backend/literal_params.h"
#include "payroll/sqltext/sql_tokenizer.h"

namespace tolvs::payroll {
namespace {

// The details of a query plan, in order; false when it cannot be had.
bool Plan(sqlite3* db, const std::string& sql, const std::vector<std::string>& literals,
          std::vector<std::string>* plan) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  for (std::size_t i = 0; i < literals.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), literals[i].data(), static_cast<int>(literals[i].size()),
                      SQLITE_TRANSIENT);
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan->emplace_back(detail != nullptr ? detail : "");
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

// The first column of the first row of `sql`, a count; -1 when it cannot be had.
int64_t Count(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

// Whether the module's statements may run as shapes with their literals bound: a literal and a parameter of
// the same text are the same value, type, affinity and collation, so only the query plan can differ, and a
// plan can order ties differently. Not while TOLVS_STATEMENTS_AS_GIVEN is set, while the planner can read
// literal values (sqlite_stat4), or while LIB, MNDC or DCPT have a partial or expression index, which a
// literal can use and a parameter cannot.
bool ShapesAllowed(sqlite3* db) {
  if (StatementsAsGiven()) return false;
  if (Count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat4'") != 0) return false;
  if (Count(db,
            "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('LIB', 'MNDC', 'DCPT') "
            "AND sql LIKE '% WHERE %'") != 0)
    return false;
  if (Count(db,
            "SELECT count(*) FROM sqlite_master AS m, pragma_index_xinfo(m.name) AS x WHERE m.type = 'index' "
            "AND m.tbl_name IN ('LIB', 'MNDC', 'DCPT') AND x.cid = -2") != 0)
    return false;
  return true;
}

// Whether `shape` holds a pattern or list match (LIKE, GLOB, MATCH, REGEXP, IN followed by a list), as
// keywords: the same words inside a string, a quoted name or a comment are not one.
bool HoldsValueMatch(std::string_view shape) {
  SqlTokenizer tokens(shape);
  SqlToken t;
  bool after_in = false;
  while (tokens.Next(&t)) {
    if (t.kind == SqlTokenKind::kComment) continue;
    if (after_in && t.IsMark("(")) return true;
    if (t.IsKeyword("LIKE") || t.IsKeyword("GLOB") || t.IsKeyword("MATCH") || t.IsKeyword("REGEXP"))
      return true;
    after_in = t.IsKeyword("IN");
  }
  return false;
}

// A shape is used only when its plan, with the literals bound, is the plan of the text it came from, and it
// holds no pattern or list match whose plan can depend on the value.
bool ShapeKeepsThePlan(sqlite3* db, std::string_view sql, const std::string& shape,
                       const std::vector<std::string>& literals) {
  if (HoldsValueMatch(shape)) return false;
  std::vector<std::string> given, bound;
  if (!Plan(db, "EXPLAIN QUERY PLAN " + std::string(sql), {}, &given)) return false;
  if (!Plan(db, "EXPLAIN QUERY PLAN " + shape, literals, &bound)) return false;
  return given == bound;
}

}  // namespace

Status PreparePassThrough(sqlite3* db, const SqliteStatementOwner& owner, std::string_view sql,
                          sqlite3_stmt** out) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
    return owner.Error();
  }
  if (stmt == nullptr) return Status::Error("the statement is empty");
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return Status::Error("the statement has more text after its end");
  }
  if (!sqlite3_stmt_readonly(stmt)) {
    sqlite3_finalize(stmt);
    return Status::Error("only statements that read are run for the module");
  }
  *out = stmt;
  return Status::Ok();
}

bool SqliteStatementShapes::Run(std::string_view sql, std::unique_ptr<Cursor>* rows) {
  return BindingAllowed() && ParameterizeLiterals(sql, "?", &shape_, &literals_) &&
         RunShape(sql, shape_, literals_, rows);
}

bool SqliteStatementShapes::BindingAllowed() {
  if (binding_allowed_ < 0) binding_allowed_ = ShapesAllowed(db_) ? 1 : 0;
  return binding_allowed_ == 1;
}

// A shape refused once stays refused. A shape not kept yet has its plan checked and is kept once it
// prepares; past kMostShapes none is added. A shape kept whose statements are all in use is prepared once
// more.
bool SqliteStatementShapes::RunShape(std::string_view sql, const std::string& shape,
                                     const std::vector<std::string>& literals,
                                     std::unique_ptr<Cursor>* rows) {
  sqlite3_stmt* stmt = nullptr;
  std::vector<sqlite3_stmt*>* free = nullptr;
  if (const auto kept = kept_.find(shape); kept != kept_.end()) {
    free = kept->second;
    if (!free->empty()) {
      stmt = free->back();
      free->pop_back();
    }
  } else {
    if (refused_shapes_.count(shape) != 0 || shapes_ >= kMostShapes) return false;
    if (!ShapeKeepsThePlan(db_, sql, shape, literals)) {
      refused_shapes_.insert(shape);
      return false;
    }
  }
  if (stmt == nullptr) {
    if (!PreparePassThrough(db_, *owner_, shape, &stmt).ok()) return false;
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(literals.size())) {
      sqlite3_finalize(stmt);
      return false;
    }
    if (free == nullptr) {
      ++shapes_;
      free = &(*cache_)[kShapeMark + shape];
      kept_.emplace(shape, free);
    }
  }
  // The cursor gives the statement back to `free` however this ends.
  auto cursor = std::make_unique<SqliteCursor>(owner_, free, stmt);
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (sqlite3_bind_text(stmt, static_cast<int>(i + 1), literals[i].data(),
                          static_cast<int>(literals[i].size()), SQLITE_TRANSIENT) != SQLITE_OK)
      return false;
  }
  *rows = std::move(cursor);
  return true;
}

}  // namespace tolvs::payroll
