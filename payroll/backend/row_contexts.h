// What names the rows of one bulk insert in a failure: the rows come in runs, each run of rows with its own
// context (a period run's entries, loan by loan), so that a refused row is reported as its own run's.
#ifndef TOLVS_PAYROLL_BACKEND_ROW_CONTEXTS_H_
#define TOLVS_PAYROLL_BACKEND_ROW_CONTEXTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvs::payroll {

class RowContexts {
 public:
  // One context for every row (implicit: a bulk insert of rows that need no names of their own takes its
  // context as it is).
  RowContexts(std::string context) : runs_{{0, std::move(context), nullptr}} {}
  RowContexts(const char* context) : RowContexts(std::string(context)) {}
  // Runs of rows added with From, in the order of their first rows.
  RowContexts() = default;

  // `context` names the rows from `first_row` (counted from 0) up to the first row of the next run.
  void From(std::size_t first_row, std::string context) {
    runs_.push_back({first_row, std::move(context), nullptr});
  }
  // As From, the context made only when it is asked for: `describe(subject)`. A batch of rows names each of
  // its runs, and is refused almost never, so the texts are not made for every run.
  using Describe = std::string (*)(std::string_view subject);
  void From(std::size_t first_row, std::string_view subject, Describe describe) {
    runs_.push_back({first_row, std::string(subject), describe});
  }

  // The context of row `row` (looked for only when a row fails).
  std::string Of(std::size_t row) const {
    const Run* found = nullptr;
    for (const Run& run : runs_) {
      if (run.first > row) break;
      found = &run;
    }
    return found != nullptr ? found->Text() : std::string();
  }
  // The context of rows of which the database did not say which one failed: that of the first run alone, or
  // the first run's "or one of the <n> rows written with it" when there are more.
  std::string Unknown(std::size_t rows) const {
    if (runs_.empty()) return std::string();
    if (runs_.size() == 1) return runs_.front().Text();
    return runs_.front().Text() + " or one of the " + std::to_string(rows) + " rows written with it";
  }
  // Takes `later`'s runs after these, its rows counted from `first_row` (the rows these name before it).
  void Append(const RowContexts& later, std::size_t first_row) {
    for (const Run& run : later.runs_) runs_.push_back({first_row + run.first, run.context, run.describe});
  }
  // Forgets every run, keeping the room they took.
  void Clear() { runs_.clear(); }

 private:
  struct Run {
    std::size_t first;
    std::string context;  // the subject, when `describe` makes the text of it
    Describe describe;
    std::string Text() const { return describe != nullptr ? describe(context) : context; }
  };
  std::vector<Run> runs_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_ROW_CONTEXTS_H_
