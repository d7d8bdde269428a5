// Why a loan's deduction silently leaves out a part: what its data lacks, in words that name the field.
#ifndef TOLVS_PAYROLL_PERIOD_NOT_DEDUCTED_H_
#define TOLVS_PAYROLL_PERIOD_NOT_DEDUCTED_H_

#include <string>
#include <vector>

#include "payroll/adapter/loan_row.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// One reason, with the field whose value (or lack of a row) it rests on.
struct NotDeductedReason {
  const char* field;  // "MSP.MODO_INT"
  std::string text;   // one fixed text a reason, so that loans can be counted by reason
};

// The reasons that hold for `loan` after its call left `output`.
std::vector<NotDeductedReason> NotDeductedReasons(const LoanRow& loan, const TypeRows& type,
                                                  const ClassFacts& facts, const LoanOutput& output);
// Their texts.
std::vector<std::string> NotDeducted(const LoanRow& loan, const TypeRows& type, const ClassFacts& facts,
                                     const LoanOutput& output);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_NOT_DEDUCTED_H_
