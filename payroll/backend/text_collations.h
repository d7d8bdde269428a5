// What a backend whose text columns may compare by a collation of their own offers to find them
// (PostgreSQL, where a column takes the database's collation unless it names one). Asked for through
// Database::text_collations(); SQLite's host-made tables compare bytes, and it has none.
#ifndef TOLVS_PAYROLL_BACKEND_TEXT_COLLATIONS_H_
#define TOLVS_PAYROLL_BACKEND_TEXT_COLLATIONS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Part of the Database that returned it: it lives as long as that database and is used under its thread rule.
class TextCollations {
 public:
  TextCollations(const TextCollations&) = delete;
  TextCollations& operator=(const TextCollations&) = delete;

  // The columns of `table` among `columns` (names in upper case) whose text compares by a collation other
  // than byte order, each with that collation's name, in *unordered (cleared first); none for a table that
  // does not exist.
  virtual Status ColumnsNotInByteOrder(std::string_view table, const std::vector<std::string>& columns,
                                       std::vector<std::pair<std::string, std::string>>* unordered) = 0;

 protected:
  TextCollations() = default;
  virtual ~TextCollations() = default;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_TEXT_COLLATIONS_H_
