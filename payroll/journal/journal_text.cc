/*
 * Turns payroll postings into ledger or CSV text, and tells beforehand which rows the ledger
 * format cannot carry. The checks look at entry rows only and print nothing; the printer does not
 * call them, so a caller who wants ledger output has to check first. Printing goes through one
 * printer object whose state remembers whether the header is out and how many transactions came
 * before, so each transaction must be handed over ahead of its postings.
 */
#include "payroll/journal/journal_text.h"

#include <cstdio>
#include <string>

#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

// Whole cents as units with two decimals: 150 is 1.50, -5 is -0.05.
std::string Money(int64_t cents) {
  const bool negative = cents < 0;
  // Negated as unsigned, since the lowest int64_t has no positive counterpart. The sign is printed
  // apart because -5 / 100 is 0 and would lose it.
  const uint64_t magnitude =
      negative ? uint64_t(0) - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  // The longest text is 21 characters and a terminator: a sign, 17 digits, the point and two
  // decimals.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%llu.%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
  return buffer;
}

// Text in a ledger comment or description: control characters would end the line.
std::string LedgerText(const std::string& text) { return EscapedText(text); }

// Why `text` cannot be a ledger tag's value (nor, `in_description`, part of the transaction's description),
// or
// "" when it can.
std::string LedgerProblem(const std::string& text, bool in_description) {
  if (text.find(',') != std::string::npos) return "a comma would end its tag's value and begin another tag";
  if (in_description && text.find(';') != std::string::npos)
    return "a ';' would end the transaction's description";
  return "";
}

}  // namespace

Status CheckLedgerRow(const EntryRow& r, bool by_loan) {
  // Only the type is printed in the description as well as in a tag, so only there does a ';'
  // matter. The loan counts only when postings are split by loan.
  const struct {
    const char* field;
    const std::string& text;
    bool written, in_description;
  } fields[] = {{"TAB_N.TIPO_NOMINA", r.type, true, true},
                {"TAB_N.CONCEPTO", r.concept_code, true, false},
                {"TAB_N.N_PRESTAMO", r.loan, by_loan, false}};
  for (const auto& f : fields) {
    const std::string problem = f.written ? LedgerProblem(f.text, f.in_description) : "";
    if (!problem.empty()) {
      return Status::Error(EntryName(r) + ": " + f.field + " holds " + ShownText(f.text) +
                           ", which the ledger cannot carry: " + problem +
                           "; nothing was written (--format csv writes it)");
    }
  }
  return Status::Ok();
}

Status CheckLedgerText(const std::vector<EntryRow>& rows, bool by_loan) {
  for (const EntryRow& r : rows) TOLVS_RETURN_IF_ERROR(CheckLedgerRow(r, by_loan));
  return Status::Ok();
}

void JournalPrinter::Start() {
  if (started_) return;
  started_ = true;
  if (format_ == JournalFormat::Csv) out_ << "date,type,period,account,concept,loan,debit,credit\n";
}

void JournalPrinter::Transaction(const JournalTransaction& t) {
  Start();
  if (format_ == JournalFormat::Ledger) {
    // A blank line goes before each transaction but the first, so the count is raised only after
    // this.
    out_ << (transactions_ ? "\n" : "") << t.date << " payroll " << LedgerText(t.type) << " " << t.period
         << "  ; type:" << LedgerText(t.type) << "\n";
  }
  ++transactions_;
}

void JournalPrinter::Post(const JournalTransaction& t, const Posting& p) {
  Start();
  if (format_ == JournalFormat::Csv) {
    // The sign picks the column: 1250 ends the line with "12.50," and -1250 with ",12.50". A
    // posting of 0 leaves both empty.
    out_ << t.date << ',' << CsvField(t.type, cells_) << ',' << t.period << ',' << CsvField(p.account, cells_)
         << ',' << (p.rounding ? std::string(kRoundingConcept) : CsvField(p.concept_code, cells_)) << ','
         << CsvField(p.loan, cells_) << ',' << (p.cents > 0 ? Money(p.cents) : "") << ','
         << (p.cents < 0 ? Money(-p.cents) : "") << '\n';
    return;
  }
  // hledger needs two spaces or more before the amount, as an account name may itself hold single
  // spaces.
  out_ << "    " << p.account << "  " << Money(p.cents);
  if (p.rounding) {
    out_ << "  ; rounding to cents";
  } else {
    out_ << "  ; concept:" << LedgerText(p.concept_code);
    if (!p.loan.empty()) out_ << ", loan:" << LedgerText(p.loan);
  }
  out_ << "\n";
}

// With no transactions, this is what still gives a CSV its header; a ledger stays empty.
void JournalPrinter::Finish() { Start(); }

JournalSink JournalPrinter::Sink() {
  // Both callbacks hold `this`, so the printer must outlive the sink.
  return {[this](const JournalTransaction& t) { Transaction(t); },
          [this](const JournalTransaction& t, const Posting& p) { Post(t, p); }};
}

void PrintJournal(const std::vector<JournalTransaction>& journal, JournalFormat format, std::ostream& out,
                  CsvCells cells) {
  JournalPrinter printer(format, out, cells);
  for (const JournalTransaction& t : journal) {
    printer.Transaction(t);
    for (const Posting& p : t.postings) printer.Post(t, p);
  }
  printer.Finish();
}

}  // namespace tolvs::payroll
