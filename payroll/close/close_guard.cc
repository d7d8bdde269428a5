/*
 * Decides whether a period may be closed, by comparing what a loan holds now with the values its
 * run recorded. CheckPeriodEnd looks at the period's last day alone; CheckAgainstRun goes through
 * one loan and returns at the first difference, with a message built by Changed. Nothing is
 * written here: the Status is the whole result, and the caller has to stop on an error.
 */
#include "payroll/close/close_guard.h"

#include "host/day_serial.h"
#include "host/real_text.h"
#include "host/text.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {
namespace {

// A stored date as YYYY-MM-DD, or empty when it is not one.
std::string DateOf(const Value& v) {
  if (v.kind != Value::Kind::Text) return "";
  const auto serial = ParseIsoDate(RTrim(v.text));
  return serial ? FormatIsoDate(*serial) : "";
}

std::string Shown(const Value& v) {
  if (v.is_null()) return "NULL";
  if (v.kind == Value::Kind::Real) return RealToText(v.real);
  if (v.kind == Value::Kind::Integer) return v.AsText();
  return QuotedForMessage(v.text);
}

Status Changed(const std::string& where, const std::string& loan, const std::string& column,
               const std::string& seen, const std::string& now) {
  return Status::Error(where + ": loan " + QuotedForMessage(loan) + ": " + column + " was " + seen +
                       " when the period was run and is " + now +
                       " now; run the period again before closing it");
}

}  // namespace

Status CheckPeriodEnd(const std::string& where, const Value& last_day) {
  if (!DateOf(last_day).empty()) return Status::Ok();
  return Status::Error(where + ": CPR.F_FIN holds " + Shown(last_day) +
                       ", which is not a date (YYYY-MM-DD); the close would write it into MSP.F_ULT_INT");
}

Status CheckAgainstRun(const std::string& where, const LoanNow& now, const RunSeenRow& seen) {
  const std::string& loan = now.loan->loan;
  // The class is compared first because the codes, and with them the concept of the balance,
  // belong to it.
  if (now.loan->class_code != seen.seen.class_code) {
    return Changed(where, loan, "MSP.CLASE_PRE", QuotedForMessage(seen.seen.class_code),
                   QuotedForMessage(now.loan->class_code));
  }
  // A run that saw no balance has no concept to compare; for it the next check only asks that
  // there is still none.
  if (seen.seen.has_balance && seen.seen.balance_concept != now.codes->capital_stored) {
    return Changed(where, loan, "CMP.CPTO_K of class " + QuotedForMessage(seen.seen.class_code),
                   QuotedForMessage(seen.seen.balance_concept), QuotedForMessage(now.codes->capital_stored));
  }
  const std::string balance = "SLD.SALDO under concept " + QuotedForMessage(now.codes->capital_stored);
  if (!seen.seen.has_balance && now.balance != nullptr)
    return Changed(where, loan, balance, "missing", Shown(*now.balance));
  if (seen.seen.has_balance) {
    if (now.balance == nullptr)
      return Changed(where, loan, balance, RealToText(seen.seen.balance), "missing");
    const Value& v = *now.balance;
    // The match is exact, without a tolerance. An integer 1500 equals the run's 1500.0, while NULL
    // or text is refused.
    const bool same = (v.kind == Value::Kind::Real && v.real == seen.seen.balance) ||
                      (v.kind == Value::Kind::Integer && static_cast<double>(v.integer) == seen.seen.balance);
    if (!same) return Changed(where, loan, balance, RealToText(seen.seen.balance), Shown(v));
  }
  // A value that is not a date becomes empty in DateOf, so it differs from a date the run saw, and
  // the message shows it as stored.
  if (DateOf(now.first_day) != seen.first_day)
    return Changed(where, loan, "CPR.F_INI", QuotedForMessage(seen.first_day), Shown(now.first_day));
  if (DateOf(now.last_day) != seen.last_day)
    return Changed(where, loan, "CPR.F_FIN", QuotedForMessage(seen.last_day), Shown(now.last_day));
  return Status::Ok();
}

}  // namespace tolvs::payroll
