// The module's statements on SQLite, handed over as text: what may run, and their shapes. A shape is the
// statement with its string literals taken out as parameters (literal_params.h); it is prepared once, kept
// among the connection's statements up to a bound, and run again with each statement's literals bound. A
// shape is used only where it runs as the statement it came from would; any other statement is run as it
// came.
#ifndef TOLVS_PAYROLL_SQLITE_SQLITE_STATEMENT_SHAPES_H_
#define TOLVS_PAYROLL_SQLITE_SQLITE_STATEMENT_SHAPES_H_

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/sqlite/sqlite_cursor.h"

namespace tolvs::payroll {

// The prepared statements a connection keeps for reuse, by key, each reset with its bindings cleared.
using SqliteStatementCache = std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>>;

// Prepares a statement handed over by the module into *out, refusing what it must not run: an empty
// statement, text after the statement's end, a statement that writes. A statement that does not prepare
// fails with `owner`'s Error().
Status PreparePassThrough(sqlite3* db, const SqliteStatementOwner& owner, std::string_view sql,
                          sqlite3_stmt** out);

// The shapes of one connection's pass-through statements.
class SqliteStatementShapes {
 public:
  // `db` is the connection and `owner` takes its statements back into `cache`, where shapes are kept under a
  // mark of their own, apart from the host's statements; all three outlive this.
  SqliteStatementShapes(sqlite3* db, SqliteStatementOwner* owner, SqliteStatementCache* cache)
      : db_(db), owner_(owner), cache_(cache) {}

  // Runs `sql` as its shape with its literals bound, *rows its rows. False, with nothing run, when it may
  // not: shapes are not allowed on the connection (BindingAllowed), the statement has no literal to take
  // out, its shape's plan is not its own, kMostShapes shapes are kept already, or the shape does not prepare
  // as the whole statement. The statement is then run as it came, so that what it does and what it reports
  // are its own.
  bool Run(std::string_view sql, std::unique_ptr<Cursor>* rows);

 private:
  // Whether the module's statements may run as shapes on this connection. Decided once.
  bool BindingAllowed();
  // Runs `sql` as `shape` with `literals` bound, the shape prepared once.
  bool RunShape(std::string_view sql, const std::string& shape, const std::vector<std::string>& literals,
                std::unique_ptr<Cursor>* rows);

  // Shapes are kept under this mark, apart from the host's own statements.
  static constexpr const char* kShapeMark = "\x01";
  static constexpr int kMostShapes = 256;

  sqlite3* db_;
  SqliteStatementOwner* owner_;
  SqliteStatementCache* cache_;
  int shapes_ = 0;                        // shapes kept
  int binding_allowed_ = -1;              // BindingAllowed: -1 not yet decided
  std::set<std::string> refused_shapes_;  // shapes whose plan is not the given text's
  // Each shape kept, to its free statements in cache_ (whose entries stay where they are until it goes):
  // a statement handed over is looked up once, by its shape's hash.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>*> kept_;
  // Run's shape and literals, kept so that their buffers serve every statement.
  std::string shape_;
  std::vector<std::string> literals_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SQLITE_SQLITE_STATEMENT_SHAPES_H_
