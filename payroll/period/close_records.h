// What closes keep in CIE and CIE_VAL, and the order they keep among a payroll type's periods: the values a
// close changes and how they are stored and bound back, and the checks that a run, a close and a reopen make
// against the periods before and after theirs.
#ifndef TOLVS_PAYROLL_PERIOD_CLOSE_RECORDS_H_
#define TOLVS_PAYROLL_PERIOD_CLOSE_RECORDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/period_close.h"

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
// A value as CIE_VAL keeps it: reals in the shortest text that reads back as the same double; NULL stays
// NULL.
Value StoredText(const Value& v);
// A CIE_VAL text bound back as a value of `table`.`column`'s kind.
Status FromStoredText(const Value& text, std::string_view table, std::string_view column, Value* out);
std::vector<Value> PeriodKey(const std::string& type, int year, int month);
// "payroll type 'M', period 2024-03", for messages.
std::string TypePeriod(const std::string& type, int year, int month);

// Changes one value a close (or a reopen) applies, and notes it with its value before.
class Changer {
 public:
  Changer(Database& db, TypeClose* result) : db_(db), result_(result) {}

  Status Set(const Target& target, const std::string& loan, const std::string& concept_code,
             const Value& before, const Value& after) {
    std::vector<Value> params = {after};
    for (Value& v : KeyOf(target, loan, concept_code)) params.push_back(std::move(v));
    TOLVS_RETURN_IF_ERROR(db_.Execute(target.update, params));
    result_->changes.push_back({target.table, loan, concept_code, target.column, before, after});
    return Status::Ok();
  }

 private:
  Database& db_;
  TypeClose* result_;
};

// When the type's period was closed, or nothing.
Status ClosedAt(Database& db, const std::string& type, int year, int month, std::optional<std::string>* at);
// Whether the database has the tables of closes (a database made before closes has none).
bool HasCloseTables(Database& db, Status* status);
// Refuses a close of the period while an earlier run period of the type is open, a later one closed, or a
// later one already run.
Status CheckCloseOrder(Database& db, const std::string& type, int year, int month);
// Refuses a reopen while a later period of the type is closed.
Status LaterClosed(Database& db, const std::string& type, int year, int month);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_CLOSE_RECORDS_H_
