// What names the rows of one bulk insert in a failure: the rows come in runs, each run of rows with its own
// context (a period run's entries, loan by loan), so that a refused row is reported as its own run's.
#ifndef TOLVS_PAYROLL_BACKEND_ROW_CONTEXTS_H_
#define TOLVS_PAYROLL_BACKEND_ROW_CONTEXTS_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tolvs::payroll {

class RowContexts {
 public:
  // One context for every row (implicit: a bulk insert of rows that need no names of their own takes its
  // context as it is).
  RowContexts(std::string context) : runs_{{0, std::move(context)}} {}
  RowContexts(const char* context) : RowContexts(std::string(context)) {}
  // Runs of rows added with From, in the order of their first rows.
  RowContexts() = default;

  // `context` names the rows from `first_row` (counted from 0) up to the first row of the next run.
  void From(std::size_t first_row, std::string context) { runs_.push_back({first_row, std::move(context)}); }

  // The context of row `row` (looked for only when a row fails).
  const std::string& Of(std::size_t row) const {
    static const std::string kNone;
    const Run* found = nullptr;
    for (const Run& run : runs_) {
      if (run.first > row) break;
      found = &run;
    }
    return found != nullptr ? found->context : kNone;
  }
  // The context of rows of which the database did not say which one failed: that of the first run alone, or
  // the first run's "or one of the <n> rows written with it" when there are more.
  std::string Unknown(std::size_t rows) const {
    if (runs_.empty()) return std::string();
    if (runs_.size() == 1) return runs_.front().context;
    return runs_.front().context + " or one of the " + std::to_string(rows) + " rows written with it";
  }

 private:
  struct Run {
    std::size_t first;
    std::string context;
  };
  std::vector<Run> runs_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_ROW_CONTEXTS_H_
