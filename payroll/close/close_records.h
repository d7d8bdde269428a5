// What closes keep in CIE_VAL: the values a close changes and how they are stored and bound back, and the
// changer that applies and notes them. The order of closed periods is period_order.h's.
#ifndef TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_
#define TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/close/period_close.h"
#include "payroll/mapping/stored_value_text.h"
#include "payroll/period/period_order.h"

namespace tolvs::payroll {

// The values a close changes, each with the statements that read and write it; a reopen restores only
// these, whatever CIE_VAL names.
struct Target {
  const char* table;
  const char* column;
  const char* select;
  const char* update;  // the new value first, then the key
  bool by_concept;     // keyed by loan and concept (SLD), else by loan
};

const Target* FindTarget(std::string_view table, std::string_view column);
std::vector<Value> KeyOf(const Target& target, const std::string& loan, const std::string& concept_code);
// The CIE_VAL rows of one payroll type's close, written as its changes are made, some thousands of rows a
// statement, numbered from 1 in the order given; with `keep`, each change is kept in the close's result
// too (a dry run shows them).
class CloseRecorder {
 public:
  CloseRecorder(Database& db, const PayPeriod& period, std::string type, bool keep)
      : db_(db), period_(period), type_(std::move(type)), keep_(keep) {}
  bool keep() const { return keep_; }
  Status Add(const ClosedValue& c);
  // Writes the rows held.
  Status Flush();

 private:
  static constexpr std::size_t kRowsHeld = 4096;
  Database& db_;
  PayPeriod period_;
  std::string type_;
  bool keep_;
  int64_t sequence_ = 0;
  std::vector<Value> values_;  // the rows held, CIE_VAL's columns one row after another
};

// Changes the values a close (or a reopen) applies, and notes each with its value before: as CIE_VAL rows
// through `record` when given (and in result->changes as it says), else in result->changes. The changes are
// held by row (a table's row by its key) and sent by Flush, each row once with all its changed columns (the
// last value set of a column wins), the rows that change the same columns together, so that a server gets
// the rows of each statement together: a caller flushes before it reads a value it changed, and before it
// ends. A value the database refuses is reported naming its loan, the column and the value (`where` in
// front). Without `keep` and a recorder the changes are only counted (a reopen's).
class Changer {
 public:
  Changer(Database& db, TypeClose* result, CloseRecorder* record = nullptr, std::string where = "",
          bool keep = true)
      : db_(db), result_(result), record_(record), where_(std::move(where)), keep_(keep) {}

  Status Set(const Target& target, const std::string& loan, const std::string& concept_code,
             const Value& before, const Value& after);
  Status Flush();

  // The values a close changes, as many as there are targets.
  static constexpr std::size_t kTargetCount = 6;

 private:
  // The changes held for one row: its table's targets set, by their place among the targets.
  struct ChangedRow {
    std::string loan;
    std::string concept_code;  // of a row keyed by concept, else empty
    unsigned set = 0;          // bit i: target i is set, to after[i]
    std::array<Value, kTargetCount> after;
  };
  // "<where>: loan ...: <table>.<column> ... set to <value>" of a change.
  std::string Name(const Target& target, const ChangedRow& row, const Value& after) const;
  // Writes one row's changes, as the backend writes them.
  Status Write(const ChangedRow& row);

  Database& db_;
  TypeClose* result_;
  CloseRecorder* record_;
  std::string where_;
  bool keep_;
  std::vector<ChangedRow> rows_;                         // in the order first changed
  std::unordered_map<std::string, std::size_t> row_of_;  // places in rows_, by table and key
  std::string key_;                                      // room for a key looked for
  std::vector<Value> params_;                            // room for a row's statement's values
};

// Records the close of one payroll type's period: its CIE row and, in CIE_VAL, the values in close.changes
// in their order (none when a CloseRecorder wrote them as they were made: `changes_recorded`), each with
// the value before and the value it left.
Status RecordClose(Database& db, const PayPeriod& period, const TypeClose& close,
                   bool changes_recorded = false);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_
