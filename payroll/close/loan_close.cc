/*
 * Works out what one loan's entries and shortfall rows do to its balance, term, last interest day
 * and request, and gives those changes to the Changer. ApplyLoanClose drives the path: TakeOfLoan
 * sums the entries by part and checks the shortfall rows against them, CloseOfLoan turns the sums
 * into amounts and flags without touching the database, and only what the flags name is then set.
 * A refusal returns at once, even after some changes of the loan were given, so the caller's
 * transaction has to undo them. Totals add up in a TypeClose shared by the type's loans.
 */
#include "payroll/close/loan_close.h"

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/close/close_records.h"
#include "payroll/close/period_close.h"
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

// `computed` starts as a copy of `deducted`, and only a part with a shortfall row gets its own
// figure, so every other part shows no difference. For example, an interest entry of 60 with a row
// of computed 100 and deducted 60 ends as computed 100, deducted 60: 40 were not deducted.
Status TakeOfLoan(const std::string& where, const LoanFacts& loan, const ClassCodes& codes,
                  const std::vector<ShortfallEntry>& shortfall, LoanPeriodTake* take) {
  *take = LoanPeriodTake();
  LoanDue& due = take->due;
  due.loan = loan.loan;
  for (const Entry& e : loan.entries) {
    for (int part = 0; part < kDueParts; ++part) {
      const std::string& code = CodeOfPart(codes, part);
      // An empty code matches no entry, not even one whose own concept is empty. The first
      // matching part takes the entry and ends the loop, so where two parts share a code only the
      // earlier one gets the amount.
      if (code.empty() || e.concept_code != code) continue;
      due.deducted[part] += e.amount;
      if (part == static_cast<int>(DuePart::Capital)) take->capital_posted = true;
      if (part == static_cast<int>(DuePart::Interest)) take->interest_posted = true;
      break;
    }
    // The concept alone decides: a recovery entry of amount 0 still sets the flag and sends
    // CloseOfLoan through the owed arithmetic.
    if (!codes.recovery.empty() && e.concept_code == codes.recovery) {
      due.recovered += e.amount;
      take->short_or_recovered = true;
    }
  }
  // Must stand between the two loops: before the entries are summed it would copy zeros, and after
  // the shortfall rows it would overwrite their computed amounts.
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
    // Compared exactly, with no tolerance. A row saying 450 was deducted while the entries add up
    // to 500 is refused, since the amount owed would be measured from the wrong figure.
    if (s.deducted != due.deducted[part]) {
      return Status::Error(row + " has LIQ_FALTA.DEDUCIDO " + RealToText(s.deducted) + ", but TAB_N holds " +
                           RealToText(due.deducted[part]) + " under " + QuotedForMessage(code) +
                           "; run the period again before closing it");
    }
    due.computed[part] = s.computed;
    if (s.deferred()) due.deferred = true;
    take->short_or_recovered = true;
  }
  // A deferral outranks the cap when the loan has rows of both kinds. A loan that only recovered
  // arrears has no shortfall row, so its reason is None and it is not counted as cut.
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
  // Returning here leaves `owed` and `overdue` at 0, so BalanceAfter only takes the capital off.
  if (!take.short_or_recovered) return change;
  const OwedChange owed = OwedByClose(due);
  change.owed = owed.balance;
  change.overdue = owed.overdue;
  change.balance_moves = change.balance_moves || change.owed != 0;
  change.overdue_moves = change.overdue != 0;
  // A deferral holds the term back even if a capital entry exists; otherwise a posted capital
  // advances it, or OwedByClose does where the capital was not deducted.
  change.term_advances = !due.deferred && (take.capital_posted || owed.term_advances);
  change.interest_moves = take.interest_posted || owed.interest_moves;
  return change;
}

// The per-loan part of the close: the changes the period's entries and what its run did not deduct
// (`shortfall`, of this loan only) make to one loan, given to `change`. `balance_row` is its SLD row under
// the class's capital concept (SALDO, SALDO_MORA), null when SLD has none. The arithmetic is loan_close.h's.
Status ApplyLoanClose(const std::string& where, const LoanFacts& loan, const ClassCodes& codes,
                      const std::vector<ShortfallEntry>& shortfall, const std::vector<Value>* balance_row,
                      const RowsByKey& balances, const Value& last_day, Changer& change, TypeClose* result) {
  // FindTarget's result is dereferenced without a test, so these table and column names have to
  // match the targets it knows.
  const Target& balance = *FindTarget("SLD", "SALDO");
  const Target& overdue = *FindTarget("SLD", "SALDO_MORA");
  const Target& elapsed = *FindTarget("MSP", "TRANSCURRIDO");
  const Target& last_interest = *FindTarget("MSP", "F_ULT_INT");
  const Target& request = *FindTarget("MAM", "GEN_CUOTA");
  const std::string name = "loan " + QuotedForMessage(loan.loan);
  LoanPeriodTake take;
  TOLVS_RETURN_IF_ERROR(TakeOfLoan(where, loan, codes, shortfall, &take));
  // The clash matters only where deducted and undeducted amounts must be told apart; a loan with
  // neither shortfall nor recovery closes without this test.
  if (take.short_or_recovered) {
    const std::string clash = CappedClash(codes);
    if (!clash.empty()) {
      return Status::Error(where + ": " + name + ": loan class " + QuotedForMessage(loan.class_code) + ": " +
                           clash + ", so the close cannot tell apart what was deducted and what was not");
    }
  }
  const LoanCloseChange moves = CloseOfLoan(take);
  if (moves.balance_moves || moves.overdue_moves) {
    // A missing SLD row is refused only when a balance would move. A capital entry of amount 0
    // counts as a move and still needs the row.
    if (balance_row == nullptr) {
      return Status::Error(
          where + ": " + name +
          (take.capital_posted ? " has a capital entry" : " owes what its run did not deduct") +
          " but no balance in SLD under concept " + QuotedForMessage(codes.capital_stored));
    }
    if (moves.balance_moves) {
      double saldo = 0;
      // The value as read, not the number parsed from it, is given to `change` as the one before.
      // With SALDO 1000, capital 200 and 40 owed, the new value is 1000 - 200 + 40 = 840.
      const Value& before = balances.Get(*balance_row, "SALDO");
      TOLVS_RETURN_IF_ERROR(NumberOf(before, where + ": " + name + ": SLD.SALDO", &saldo));
      TOLVS_RETURN_IF_ERROR(
          change.Set(balance, loan.loan, codes.capital_stored, before, Value::Of(moves.BalanceAfter(saldo))));
    }
    // The overdue part is read only where it moves or pays arrears: a close without either leaves it alone.
    if (moves.overdue_moves || take.due.recovered != 0) {
      double mora = 0;
      const Value& mora_before = balances.Get(*balance_row, "SALDO_MORA");
      TOLVS_RETURN_IF_ERROR(NumberOf(mora_before, where + ": " + name + ": SLD.SALDO_MORA", &mora));
      // Compared with the overdue part before this close adds its own cuts: 50 recovered against
      // 30 held is refused, even if the cuts would raise it above 50.
      if (take.due.recovered > mora) {
        return Status::Error(where + ": " + name + " recovered " + RealToText(take.due.recovered) +
                             " of arrears, more than the overdue part SLD.SALDO_MORA " + RealToText(mora) +
                             " holds now; run the period again before closing it");
      }
      if (moves.overdue_moves) {
        TOLVS_RETURN_IF_ERROR(change.Set(overdue, loan.loan, codes.capital_stored, mora_before,
                                         Value::Of(moves.OverdueAfter(mora))));
      }
    }
  }
  // The term is parsed only when it advances, so a loan whose term stays is not refused for a bad
  // TRANSCURRIDO or AMORTIZACION. 12 elapsed with a step of 1 becomes 13.
  if (moves.term_advances) {
    int64_t months_run = 0, step = 0;
    TOLVS_RETURN_IF_ERROR(
        WholeNumberOf(loan.elapsed, where + ": " + name + ": MSP.TRANSCURRIDO", &months_run));
    TOLVS_RETURN_IF_ERROR(
        WholeNumberOf(loan.amortization, where + ": " + name + ": MSP.AMORTIZACION", &step));
    TOLVS_RETURN_IF_ERROR(change.Set(elapsed, loan.loan, "", loan.elapsed, Value::Of(months_run + step)));
  }
  if (take.capital_posted) {
    ++result->capital_loans;
    result->capital += moves.capital;
  }
  if (moves.interest_moves) {
    TOLVS_RETURN_IF_ERROR(change.Set(last_interest, loan.loan, "", loan.last_interest, last_day));
    ++result->interest_moved;
  }
  // Upper or lower case G is cleared; a null or any other value stays as it is.
  if (loan.has_request && !loan.request.is_null() && EqualsFolded(loan.request.AsText(), "G")) {
    TOLVS_RETURN_IF_ERROR(change.Set(request, loan.loan, "", loan.request, Value::Null()));
    ++result->requests_cleared;
  }
  if (take.due.reason == CutReason::Cap) ++result->cut_loans;
  if (take.due.reason == CutReason::Deferral) ++result->deferred_loans;
  // Both sums are net of recovery, so they can go down as well as up from loan to loan.
  result->capitalised += moves.owed;
  result->overdue += moves.overdue;
  result->recovered += take.due.recovered;
  return Status::Ok();
}

}  // namespace tolvs::payroll
