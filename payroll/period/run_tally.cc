/*
 * Folds a loan's result into the run's summary, moving its stops and bad installment out, so a
 * result should be added once.
 */
#include "payroll/period/run_tally.h"

namespace tolvs::payroll {

Status RunTally::Failed(const LoanResult& r) {
  if (r.ended_at) result_->ended_at = r.ended_at;
  return r.status;
}

void RunTally::Add(LoanResult& r) {
  for (const TabNEntry& entry : r.output.entries) {
    const std::string concept_code(entry.Concepto.trimmed());
    ConceptSummary& summary = result_->concepts[concept_code];
    ++summary.entries;
    summary.total += entry.Valor;
    ++result_->entries;
    if (concept_code.empty()) ++result_->entries_without_concept;
  }
  for (StopRecord& stop : r.output.stops) result_->stops.push_back(std::move(stop));
  if (r.bad_installment) result_->bad_installments.push_back(std::move(*r.bad_installment));
  for (const std::string& reason : r.not_deducted) {
    NotDeductedLoans& loans = result_->not_deducted[reason];
    ++loans.count;
    // The count goes on past the limit: with 5 examples, a sixth loan makes the count 6 but is not
    // listed.
    if (examples_ == 0 || loans.loans.size() < examples_) loans.loans.push_back(r.loan);
  }
  ++result_->loans;
}

}  // namespace tolvs::payroll
