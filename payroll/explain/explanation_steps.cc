/*
 * Fills in and checks the facts of a LoanExplanation, step by step. TakeRecordFacts copies the
 * loan's and its class's settings and must precede AssignEntries and DecideCapitalCaps, which rely
 * on the concept codes it sets. The other functions match posted entries to parts, decide which
 * cap held the capital down, and compare traced amounts with stored ones.
 */
#include "payroll/explain/explanation_steps.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "host/day_serial.h"
#include "host/real_text.h"
#include "host/text.h"

namespace tolvs::payroll {
namespace {

// Codes are compared on four bytes at most, without trailing spaces.
std::string FourBytes(std::string_view code) {
  code = RTrim(code);
  return std::string(code.substr(0, std::min<std::size_t>(code.size(), 4)));
}

}  // namespace

void TakeRecordFacts(const LoanRow& row, const CmpRecord& before, const CmpRecord& after,
                     LoanExplanation* out) {
  const MspRecord& msp = row.msp;
  InstallmentFacts& inst = out->installment;
  // Both start as the stored installment; a later change to used is what marks an event.
  inst.stored = inst.used = msp.Cuota;
  inst.loan_value = msp.Valor;
  inst.term = msp.Plazo;
  inst.elapsed = msp.Transcurrido;
  inst.amortization = msp.AMORTIZACION;
  if (EqualsFolded(row.mam.GEN_CUOTA, "G")) {
    inst.why_generated = "MAM.GEN_CUOTA is G";
  } else if (!(msp.Cuota > 0)) {
    inst.why_generated = "MSP.CUOTA is not above 0";
  }

  InterestFacts& in = out->interest;
  in.concept_code = before.CPTO_I.str();
  in.mode = msp.Modo_Int.str();
  in.excluded = before.Saldo_Excluido;
  in.base_letter = msp.Base_Dias.str();
  in.from_start = IsEmptyDate(msp.F_Ult_Int);
  in.stored_period = msp.Per_I;
  out->capital.concept_code = before.CPTO_K.str();
  out->insurance.concept_code = after.CPTO_S.str();
  // Whether insurance is computed comes from the record before, its code from the record after;
  // the two records may differ.
  out->insurance.computed = !before.CPTO_S.blank();
  out->late.concept_code = after.Cpto_iM.str();
}

void UseStoredValue(Real* traced, Real stored) {
  // A value that prints differently is kept, so a mismatch stays visible.
  if (RealToText(*traced) == RealToText(stored)) *traced = stored;
}

void AssignEntries(LoanExplanation* out) {
  std::size_t next = 0;
  const auto take = [&](const std::string& concept_code, Real* posted) {
    // Entries are matched in posting order, and one is used up only on a match: if capital posted
    // nothing, the same entry is offered to insurance next.
    if (next < out->entries.size() && out->entries[next].concept_code == FourBytes(concept_code)) {
      *posted = out->entries[next++].amount;
    }
  };
  if (out->interest.due) take(out->interest.concept_code, &out->interest.posted);
  take(out->capital.concept_code, &out->capital.posted);
  take(out->insurance.concept_code, &out->insurance.posted);
  take(out->late.concept_code, &out->late.posted);
}

void DecideCapitalCaps(const std::vector<LibRow>& lib, CapitalFacts* k) {
  k->balance_cap = k->balance < k->before_caps;
  k->after_balance_cap = k->balance_cap ? k->balance : k->before_caps;
  if (k->concept_code.empty()) return;
  for (const LibRow& row : lib) {
    PendingRow p;
    p.date = row.FECHA;
    p.value = row.Valor;
    p.applied = row.Aplicado;
    p.reference = row.Referencia.str();
    if (row.Referencia.blank()) {
      p.why_not = "no reference";
    } else if (!(row.Valor > 0)) {
      p.why_not = "value not above 0";
    } else {
      p.counted = true;
      k->pending_total += row.Valor - row.Aplicado;
    }
    k->pending.push_back(std::move(p));
  }
  // Pending amounts must fit in the balance left after this capital: with a balance of 1,000 and
  // capital of 300, pending 800 exceeds 700 and sets the cap.
  k->pending_cap = k->pending_total > k->balance - k->after_balance_cap;
}

int FractionTimes(const LateInterestFacts& m) {
  // The tolerance is relative, but absolute for amounts below 1. With 1,200 overdue and a fraction
  // of 0.5, an amount of 600 gives 1, 300 gives 2 and anything else 0.
  const auto same = [&](Real a) {
    return std::fabs(a - m.amount) <= 1e-12 * std::max(1.0, std::fabs(m.amount));
  };
  return same(m.overdue * m.month_fraction)                      ? 1
         : same(m.overdue * m.month_fraction * m.month_fraction) ? 2
                                                                 : 0;
}

}  // namespace tolvs::payroll
