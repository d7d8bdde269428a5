// What closes keep in CIE_VAL: the values a close changes and how they are stored and bound back, and the
// changer that applies and notes them. The order of closed periods is period_order.h's.
#ifndef TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_
#define TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_

#include <optional>
#include <string>
#include <string_view>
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

// Records the close of one payroll type's period: its CIE row and, in CIE_VAL, every value it changed in the
// order it changed them, each with the value before and the value it left.
Status RecordClose(Database& db, int year, int month, const TypeClose& close);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_CLOSE_RECORDS_H_
