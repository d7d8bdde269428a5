// What closes keep in CIE_VAL: the values a close changes and how they are stored and bound back, and the
// changer that applies and notes them. The order of closed periods is period_order.h's.
#ifndef TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_
#define TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_

#include <optional>
#include <string>
#include <string_view>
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
// through `record` when given (and in result->changes as it says), else in result->changes. The updates are
// held and sent by Flush, one target's rows after another, so that a server gets the rows of each statement
// together: a caller flushes before it reads a value it changed, and before it ends. A value the database
// refuses is reported naming its loan, the column and the value (`where` in front). Without `keep` and a
// recorder the changes are only counted (a reopen's).
class Changer {
 public:
  Changer(Database& db, TypeClose* result, CloseRecorder* record = nullptr, std::string where = "",
          bool keep = true)
      : db_(db), result_(result), record_(record), where_(std::move(where)), keep_(keep) {}

  Status Set(const Target& target, const std::string& loan, const std::string& concept_code,
             const Value& before, const Value& after);
  Status Flush();

 private:
  // "<where>: loan ...: <table>.<column> ... set to <value>" of a held update.
  std::string Name(const Target& target, const std::vector<Value>& params) const;

  Database& db_;
  TypeClose* result_;
  CloseRecorder* record_;
  std::string where_;
  bool keep_;
  std::vector<std::vector<std::vector<Value>>> held_;  // each update's value and key, by target
};

// Records the close of one payroll type's period: its CIE row and, in CIE_VAL, the values in close.changes
// in their order (none when a CloseRecorder wrote them as they were made: `changes_recorded`), each with
// the value before and the value it left.
Status RecordClose(Database& db, const PayPeriod& period, const TypeClose& close,
                   bool changes_recorded = false);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_
