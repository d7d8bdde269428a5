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
  const uint64_t magnitude =
      negative ? uint64_t(0) - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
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

void PrintCsv(const std::vector<JournalTransaction>& journal, CsvCells cells, std::ostream& out) {
  out << "date,type,period,account,concept,loan,debit,credit\n";
  for (const JournalTransaction& t : journal) {
    for (const Posting& p : t.postings) {
      out << t.date << ',' << CsvField(t.type, cells) << ',' << t.period << ',' << CsvField(p.account, cells)
          << ',' << (p.rounding ? std::string(kRoundingConcept) : CsvField(p.concept_code, cells)) << ','
          << CsvField(p.loan, cells) << ',' << (p.cents > 0 ? Money(p.cents) : "") << ','
          << (p.cents < 0 ? Money(-p.cents) : "") << '\n';
    }
  }
}

void PrintLedger(const std::vector<JournalTransaction>& journal, std::ostream& out) {
  for (std::size_t i = 0; i < journal.size(); ++i) {
    const JournalTransaction& t = journal[i];
    out << (i ? "\n" : "") << t.date << " payroll " << LedgerText(t.type) << " " << t.period
        << "  ; type:" << LedgerText(t.type) << "\n";
    for (const Posting& p : t.postings) {
      out << "    " << p.account << "  " << Money(p.cents);
      if (p.rounding) {
        out << "  ; rounding to cents";
      } else {
        out << "  ; concept:" << LedgerText(p.concept_code);
        if (!p.loan.empty()) out << ", loan:" << LedgerText(p.loan);
      }
      out << "\n";
    }
  }
}

}  // namespace

Status CheckLedgerText(const std::vector<EntryRow>& rows, bool by_loan) {
  for (const EntryRow& r : rows) {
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
  }
  return Status::Ok();
}

void PrintJournal(const std::vector<JournalTransaction>& journal, JournalFormat format, std::ostream& out,
                  CsvCells cells) {
  if (format == JournalFormat::Csv) {
    PrintCsv(journal, cells, out);
  } else {
    PrintLedger(journal, out);
  }
}

}  // namespace tolvs::payroll
