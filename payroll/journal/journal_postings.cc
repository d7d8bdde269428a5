#include "payroll/journal/journal_postings.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "host/day_serial.h"
#include "host/decimal.h"
#include "host/text.h"
#include "payroll/journal/posting_spill.h"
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
Status CheckMapped(const std::map<std::string, long>& unmapped) {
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

// A loan's amounts under a concept, summed while its entries follow one another within the concept: one
// debit posting with --by-loan. A loan posts once for each run of its entries.
class LoanRuns {
 public:
  // Adds a row's amount; `done` gets the run it ends, if any.
  template <typename Done>
  void Add(const std::string& loan, const Decimal& amount, Done done) {
    if (open_ && loan_ == loan) {
      sum_ = sum_ + amount;
      return;
    }
    if (open_) done(loan_, sum_);
    loan_ = loan;
    sum_ = amount;
    open_ = true;
  }
  // Ends the last run.
  template <typename Done>
  void Finish(Done done) {
    if (open_) done(loan_, sum_);
    open_ = false;
  }

 private:
  bool open_ = false;
  std::string loan_;
  Decimal sum_;
};

// One concept's entries within a payroll type: their total and, with --by-loan, what its loans' postings add
// up to.
struct ConceptLines {
  Decimal total;
  LoanRuns runs;
  std::size_t postings = 0;     // the loans' postings: their list in the JournalSums' spill
  int64_t loan_cents = 0;       // the loans' postings, each rounded to cents
  bool loan_too_large = false;  // a loan's posting does not fit in cents
};
using TypeConcepts = std::map<std::string, ConceptLines>;  // by concept code

Status TooLarge(const std::string& code, const std::string& type) {
  return Status::Error("concept " + ShownText(code) + " of payroll type " + ShownText(type) +
                       ": an amount too large for the journal");
}

// What a pass over the rows in order adds up: per type, then concept in code order, the totals.
struct JournalSums {
  std::map<std::string, TypeConcepts> types;
  PostingSpill spill;                    // with --by-loan, each concept's loan postings
  std::map<std::string, long> unmapped;  // by concept code: entries without a map row
  Status refused_row;                    // the first row check_row refused
  long count = 0;
};

Status SumRows(const JournalRows& rows, const AccountMap& map, bool by_loan, const JournalRowCheck& check_row,
               JournalSums* sums) {
  Status spilled;
  // A loan's run of entries under a concept ends: its posting rounded to cents, set aside in order.
  const auto run_done = [&](ConceptLines& lines, const std::string& loan, const Decimal& sum) {
    int64_t cents = 0;
    if (!Cents(sum, &cents)) lines.loan_too_large = true;
    lines.loan_cents += cents;
    if (spilled.ok()) spilled = sums->spill.Add(lines.postings, loan, cents);
  };
  TOLVS_RETURN_IF_ERROR(rows.all([&](const EntryRow& r) {
    ++sums->count;
    if (!map.concepts.count(r.concept_code)) ++sums->unmapped[r.concept_code];
    if (check_row && sums->refused_row.ok()) sums->refused_row = check_row(r);
    TypeConcepts& concepts = sums->types[r.type];
    auto found = concepts.find(r.concept_code);
    if (found == concepts.end()) {
      found = concepts.try_emplace(r.concept_code).first;
      if (by_loan) found->second.postings = sums->spill.NewList();
    }
    ConceptLines& lines = found->second;
    const Decimal amount = Decimal::FromReal(r.amount);
    lines.total = lines.total + amount;
    if (by_loan) {
      lines.runs.Add(r.loan, amount,
                     [&](const std::string& loan, const Decimal& sum) { run_done(lines, loan, sum); });
    }
    return spilled;
  }));
  for (auto& [type, concepts] : sums->types) {
    for (auto& [code, lines] : concepts) {
      lines.runs.Finish([&](const std::string& loan, const Decimal& sum) { run_done(lines, loan, sum); });
    }
  }
  return spilled;
}

// Each type's transaction heading, its date read from CPR.F_FIN; refuses what the journal cannot post: an
// unmapped concept, a type without a date, an amount too large for cents, then a row check_row refused.
Status CheckSums(const JournalSums& sums, bool by_loan, const std::map<std::string, std::string>& dates,
                 const std::string& period, std::vector<JournalTransaction>* headings) {
  TOLVS_RETURN_IF_ERROR(CheckMapped(sums.unmapped));
  for (const auto& [type, concepts] : sums.types) {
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
    for (const auto& [code, lines] : concepts) {
      int64_t total = 0;
      if (!Cents(lines.total, &total) || (by_loan && lines.loan_too_large)) return TooLarge(code, type);
    }
    headings->push_back(std::move(t));
  }
  return sums.refused_row;
}

// The postings of one type: per concept the debits and then the credit, and last the rounding posting when
// the debits, rounded one by one, do not add up to the credits.
Status PostType(JournalSums& sums, const TypeConcepts& concepts, const AccountMap& map, bool by_loan,
                const JournalTransaction& t, const JournalSink& sink) {
  int64_t debits = 0, credits = 0;
  for (const auto& [code, lines] : concepts) {
    const AccountPair& accounts = map.concepts.at(code);
    int64_t total = 0;
    (void)Cents(lines.total, &total);
    if (by_loan) {
      TOLVS_RETURN_IF_ERROR(sums.spill.Each(lines.postings, [&](std::string_view loan, int64_t cents) {
        sink.posting(t, {accounts.debit, code, std::string(loan), cents, false});
        debits += cents;
      }));
    } else {
      sink.posting(t, {accounts.debit, code, "", total, false});
      debits += total;
    }
    sink.posting(t, {accounts.credit, code, "", -total, false});
    credits += total;
  }
  if (debits != credits) sink.posting(t, {map.rounding, "", "", credits - debits, true});
  return Status::Ok();
}

}  // namespace

Status WriteJournal(const JournalRows& rows, const AccountMap& map, bool by_loan,
                    const JournalRowCheck& check_row, const std::map<std::string, std::string>& dates,
                    const std::string& period, const JournalSink& sink, long* count) {
  *count = 0;
  JournalSums sums;
  TOLVS_RETURN_IF_ERROR(SumRows(rows, map, by_loan, check_row, &sums));
  *count = sums.count;
  std::vector<JournalTransaction> headings;
  TOLVS_RETURN_IF_ERROR(CheckSums(sums, by_loan, dates, period, &headings));
  auto heading = headings.begin();
  for (const auto& [type, concepts] : sums.types) {
    sink.transaction(*heading);
    TOLVS_RETURN_IF_ERROR(PostType(sums, concepts, map, by_loan, *heading, sink));
    ++heading;
  }
  return Status::Ok();
}

Status MakeJournal(const std::vector<EntryRow>& rows, const AccountMap& map, bool by_loan,
                   const std::map<std::string, std::string>& dates, const std::string& period,
                   std::vector<JournalTransaction>* journal) {
  journal->clear();
  const JournalRows source{[&rows](const EntryVisitor& each) {
    for (const EntryRow& r : rows) TOLVS_RETURN_IF_ERROR(each(r));
    return Status::Ok();
  }};
  std::vector<JournalTransaction> made;
  const JournalSink sink{
      [&made](const JournalTransaction& t) { made.push_back(t); },
      [&made](const JournalTransaction&, const Posting& p) { made.back().postings.push_back(p); }};
  long count = 0;
  TOLVS_RETURN_IF_ERROR(WriteJournal(source, map, by_loan, nullptr, dates, period, sink, &count));
  *journal = std::move(made);
  return Status::Ok();
}

}  // namespace tolvs::payroll
