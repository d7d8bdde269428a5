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
  ++result_->loans;
}

}  // namespace tolvs::payroll
