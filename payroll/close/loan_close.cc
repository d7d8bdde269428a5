#include "payroll/close/loan_close.h"

#include "host/real_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/pay/pay_close.h"

namespace tolvs::payroll {
namespace {

// The class's posted code of a part, in the order of DuePart.
const std::string& CodeOfPart(const ClassCodes& codes, int part) {
  switch (static_cast<DuePart>(part)) {
    case DuePart::LateInterest:
      return codes.late;
    case DuePart::Insurance:
      return codes.insurance;
    case DuePart::Interest:
      return codes.interest;
    case DuePart::Capital:
      break;
  }
  return codes.capital;
}

}  // namespace

Status TakeOfLoan(const std::string& where, const LoanFacts& loan, const ClassCodes& codes,
                  const std::vector<ShortfallEntry>& shortfall, LoanPeriodTake* take) {
  *take = LoanPeriodTake();
  LoanDue& due = take->due;
  due.loan = loan.loan;
  for (const Entry& e : loan.entries) {
    for (int part = 0; part < kDueParts; ++part) {
      const std::string& code = CodeOfPart(codes, part);
      if (code.empty() || e.concept_code != code) continue;
      due.deducted[part] += e.amount;
      if (part == static_cast<int>(DuePart::Capital)) take->capital_posted = true;
      if (part == static_cast<int>(DuePart::Interest)) take->interest_posted = true;
      break;
    }
    if (!codes.recovery.empty() && e.concept_code == codes.recovery) {
      due.recovered += e.amount;
      take->short_or_recovered = true;
    }
  }
  due.computed = due.deducted;
  const std::string name = where + ": loan " + QuotedForMessage(loan.loan);
  for (const ShortfallEntry& s : shortfall) {
    const int part = ShortfallPartOrder(s.part);
    const std::string& code = CodeOfPart(codes, part);
    const std::string row = name + ": the " + ShortfallPartName(s.part) + " its run did not deduct whole";
    if (s.concept_code != code) {
      return Status::Error(row + " was computed under concept " + QuotedForMessage(s.concept_code) +
                           ", but the class " + QuotedForMessage(loan.class_code) + " now posts it as " +
                           QuotedForMessage(code) + "; run the period again before closing it");
    }
    if (s.deducted != due.deducted[part]) {
      return Status::Error(row + " has LIQ_FALTA.DEDUCIDO " + RealToText(s.deducted) + ", but TAB_N holds " +
                           RealToText(due.deducted[part]) + " under " + QuotedForMessage(code) +
                           "; run the period again before closing it");
    }
    due.computed[part] = s.computed;
    if (s.deferred()) due.deferred = true;
    take->short_or_recovered = true;
  }
  due.reason = due.deferred ? CutReason::Deferral : shortfall.empty() ? CutReason::None : CutReason::Cap;
  return Status::Ok();
}

LoanCloseChange CloseOfLoan(const LoanPeriodTake& take) {
  LoanCloseChange change;
  const LoanDue& due = take.due;
  change.capital = due.deducted[static_cast<int>(DuePart::Capital)];
  change.term_advances = take.capital_posted;
  change.interest_moves = take.interest_posted;
  change.balance_moves = take.capital_posted;
  if (!take.short_or_recovered) return change;
  const OwedChange owed = OwedByClose(due);
  change.owed = owed.balance;
  change.overdue = owed.overdue;
  change.balance_moves = change.balance_moves || change.owed != 0;
  change.overdue_moves = change.overdue != 0;
  change.term_advances = !due.deferred && (take.capital_posted || owed.term_advances);
  change.interest_moves = take.interest_posted || owed.interest_moves;
  return change;
}

}  // namespace tolvs::payroll
