// The module's statements carry their values as string literals, so nearly every statement is new text.
// Taking the literals out as parameters gives a few shapes that a backend prepares once and runs many times.
#ifndef TOLVS_PAYROLL_BACKEND_LITERAL_PARAMS_H_
#define TOLVS_PAYROLL_BACKEND_LITERAL_PARAMS_H_

#include <string>
#include <string_view>
#include <vector>

namespace tolvs::payroll {

// Replaces each string literal after the statement's own WHERE (outside parentheses) with `placeholder`
// ("?"; "$" numbers them $1, $2, ...), and puts the literals' values in *values. Literals before it stay:
// they may name the result's columns. False, with nothing replaced, when the statement has no such literal or
// holds anything this does not read for certain (parameters of its own, unfinished quotes or comments, blob
// literals, a number run into a word): the statement is then run as it came, and *shape and *values are left
// empty. Both are written in place, so a caller that keeps them keeps their capacity from one statement to
// the next. The text is read by SqlTokenizer (payroll/sqltext/sql_tokenizer.h).
bool ParameterizeLiterals(std::string_view sql, std::string_view placeholder, std::string* shape,
                          std::vector<std::string>* values);

// Whether every module statement is to run as it came, never as a shape: TOLVS_STATEMENTS_AS_GIVEN is set to
// anything but "" or "0" (`tolvs run --statements-as-given` sets it).
bool StatementsAsGiven();

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_LITERAL_PARAMS_H_
