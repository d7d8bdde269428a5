#include "payroll/journal/journal_postings.h"

#include <charconv>
#include <utility>

#include "host/day_serial.h"
#include "host/decimal.h"
#include "host/text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

// `value` rounded to cents, halves away from zero, as whole cents; false when it does not fit.
bool Cents(const Decimal& value, int64_t* cents) {
  std::string text = value.Rounded(2).ToFixed(2);
  text.erase(text.find('.'), 1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *cents);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && *cents > -(int64_t{1} << 62) &&
         *cents < (int64_t{1} << 62);
}

// Refuses entries whose concept has no row in the map, listing each such concept in code order with how many
// entries carry it.
Status CheckMapped(const std::vector<EntryRow>& rows, const AccountMap& map) {
  std::map<std::string, long> unmapped;
  for (const EntryRow& r : rows) {
    if (!map.concepts.count(r.concept_code)) ++unmapped[r.concept_code];
  }
  if (unmapped.empty()) return Status::Ok();
  std::string listed;
  for (const auto& [code, count] : unmapped) {
    listed += (listed.empty() ? "" : ", ") +
              (code.empty() ? std::string("'' (no concept)") : ShownText(code)) + " (" +
              std::to_string(count) + " entr" + (count == 1 ? "y" : "ies") + ")";
  }
  return Status::Error("the account map has no row for concept" +
                       std::string(unmapped.size() == 1 ? " " : "s ") + listed + "; nothing was written");
}

// One concept's entries within a payroll type: their total and, with --by-loan, each loan's part.
struct ConceptLines {
  Decimal total;
  std::vector<std::pair<std::string, Decimal>> loans;  // by-loan detail, a loan once
};
using TypeConcepts = std::map<std::string, ConceptLines>;  // by concept code

// The entries summed by type, then concept in code order; within a concept, loans in entry order.
std::map<std::string, TypeConcepts> SumByConcept(const std::vector<EntryRow>& rows, bool by_loan) {
  std::map<std::string, TypeConcepts> types;
  for (const EntryRow& r : rows) {
    ConceptLines& lines = types[r.type][r.concept_code];
    const Decimal amount = Decimal::FromReal(r.amount);
    lines.total = lines.total + amount;
    if (by_loan) {
      if (!lines.loans.empty() && lines.loans.back().first == r.loan) {
        lines.loans.back().second = lines.loans.back().second + amount;
      } else {
        lines.loans.emplace_back(r.loan, amount);
      }
    }
  }
  return types;
}

// The postings of payroll type `t.type` into t.postings: per concept the debits and then the credit, and last
// the rounding posting when the debits, rounded one by one, do not add up to the credits.
Status AddPostings(const TypeConcepts& concepts, const AccountMap& map, bool by_loan, JournalTransaction* t) {
  int64_t debits = 0, credits = 0;
  for (const auto& [code, lines] : concepts) {
    const AccountPair& accounts = map.concepts.at(code);
    int64_t total = 0;
    const auto too_large = [&] {
      return Status::Error("concept " + ShownText(code) + " of payroll type " + ShownText(t->type) +
                           ": an amount too large for the journal");
    };
    if (!Cents(lines.total, &total)) return too_large();
    if (by_loan) {
      for (const auto& [loan, amount] : lines.loans) {
        int64_t cents = 0;
        if (!Cents(amount, &cents)) return too_large();
        t->postings.push_back({accounts.debit, code, loan, cents, false});
        debits += cents;
      }
    } else {
      t->postings.push_back({accounts.debit, code, "", total, false});
      debits += total;
    }
    t->postings.push_back({accounts.credit, code, "", -total, false});
    credits += total;
  }
  if (debits != credits) t->postings.push_back({map.rounding, "", "", credits - debits, true});
  return Status::Ok();
}

}  // namespace

Status MakeJournal(const std::vector<EntryRow>& rows, const AccountMap& map, bool by_loan,
                   const std::map<std::string, std::string>& dates, const std::string& period,
                   std::vector<JournalTransaction>* journal) {
  journal->clear();
  TOLVS_RETURN_IF_ERROR(CheckMapped(rows, map));
  for (const auto& [type, concepts] : SumByConcept(rows, by_loan)) {
    JournalTransaction t;
    t.type = type;
    t.period = period;
    auto date = dates.find(type);
    if (date == dates.end())
      return Status::Error("payroll type " + ShownText(type) + " has no CPR row for " + period);
    // Read as a run reads CPR.F_FIN; the journal writes it in one form, and nothing else in its place.
    const auto day = ParseIsoDate(RTrim(date->second));
    if (!day) {
      return Status::Error("payroll type " + ShownText(type) + ": CPR.F_FIN of " + period + " holds " +
                           ShownText(date->second) +
                           ", which is not a date (YYYY-MM-DD); nothing was written");
    }
    t.date = FormatIsoDate(*day);
    TOLVS_RETURN_IF_ERROR(AddPostings(concepts, map, by_loan, &t));
    journal->push_back(std::move(t));
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
