// Which statements give the same rows whatever plan the server runs them with, as far as their text tells.
//
// A query's rows are a multiset its text fixes; their order is the plan's wherever ORDER BY leaves it open,
// and a reader that takes the first row, or adds amounts up in row order, sees that order. So a statement
// may run on a plan made without its values (a generic plan) only when its rows, checked as they come, are
// in the one order every plan gives: at most one row, or each row after the first differing in an ORDER BY
// column from the one before (postgres_statement_shapes.h checks that).
//
// Beyond order, the text must leave nothing else to the plan: no LIMIT, OFFSET or FETCH (which rows), no
// DISTINCT, UNION, INTERSECT, EXCEPT or GROUP BY (which of equal values is printed: 1.0 or 1.00), no
// function but COUNT anywhere and MAX and MIN after the statement's own WHERE (where their values are only
// compared), no window, no arithmetic or cast (whether a row that another plan would have left out first
// raises an error), and no subquery that could return more than one row to a comparison (the same: whether
// the error is raised depends on how soon it is evaluated). Anything else runs as its text.
#ifndef TOLVS_PAYROLL_BACKEND_PLAN_FREE_ROWS_H_
#define TOLVS_PAYROLL_BACKEND_PLAN_FREE_ROWS_H_

#include <string>
#include <string_view>
#include <vector>

namespace tolvs::payroll {

// Whether `sql` (a statement or its shape, with $1-style parameters) is a SELECT whose rows, as a multiset of
// values, are the same under every plan, by the rules above. *order_by gets the columns of its trailing
// ORDER BY, lower-cased and without their table, when it selects `*` (so that each is a column of the
// result by that name); empty when it has none or selects anything else.
bool RowsFixedByText(std::string_view sql, std::vector<std::string>* order_by);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_PLAN_FREE_ROWS_H_
