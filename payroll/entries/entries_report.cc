#include "payroll/entries/entries_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "host/real_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

Status CheckJsonText(const EntryRow& r) {
  for (const auto& [field, text] : {std::pair<const char*, const std::string&>{"TAB_N.TIPO_NOMINA", r.type},
                                    {"TAB_N.EMPLEADO", r.employee},
                                    {"TAB_N.N_PRESTAMO", r.loan},
                                    {"TAB_N.CONCEPTO", r.concept_code}}) {
    if (!IsUtf8(text)) {
      return Status::Error(EntryName(r) + ": " + field + " holds " + ShownText(text) +
                           ", which is not UTF-8 text; JSON carries only UTF-8");
    }
  }
  return Status::Ok();
}

}  // namespace

Status PrintEntries(const std::vector<EntryRow>& rows, ReportFormat format, std::ostream& out,
                    CsvCells cells) {
  long count = 0;
  return PrintEntries(
      [&rows](bool, const EntryVisitor& each) {
        for (const EntryRow& r : rows) TOLVS_RETURN_IF_ERROR(each(r));
        return Status::Ok();
      },
      format, out, cells, &count);
}

Status PrintEntries(const EntrySource& source, ReportFormat format, std::ostream& out, CsvCells cells,
                    long* count) {
  *count = 0;
  // The table's column widths, at least its headings'.
  std::size_t type = 4, sequence = 8, employee = 8, loan = 4, concept_code = 7, amount = 18;
  // Text as messages show it, so that a stored line break or control byte cannot make a line of its own.
  EntryRow shown;
  const auto show = [&shown](const EntryRow& r) {
    shown = r;
    for (std::string* text : {&shown.type, &shown.employee, &shown.loan, &shown.concept_code})
      *text = EscapedWhole(*text);
  };
  long seen = 0;
  Status checked = source(false, [&](const EntryRow& r) {
    ++seen;
    if (format == ReportFormat::Json) return CheckJsonText(r);
    if (format == ReportFormat::Table) {
      show(r);
      type = std::max(type, DisplayWidth(shown.type));
      sequence = std::max(sequence, std::to_string(shown.sequence).size());
      employee = std::max(employee, DisplayWidth(shown.employee));
      loan = std::max(loan, DisplayWidth(shown.loan));
      concept_code = std::max(concept_code, DisplayWidth(shown.concept_code));
      amount = std::max(amount, RealToText(shown.amount).size());
    }
    return Status::Ok();
  });
  if (!checked.ok()) {
    // Which refusal the rows in order meet first: any amount that does not read comes before the text.
    TOLVS_RETURN_IF_ERROR(source(true, [](const EntryRow&) { return Status::Ok(); }));
    if (format == ReportFormat::Json) TOLVS_RETURN_IF_ERROR(source(true, CheckJsonText));
    return checked;
  }
  *count = seen;
  switch (format) {
    case ReportFormat::Csv:
      out << "type,year,month,sequence,employee,loan,concept,amount\n";
      return source(true, [&](const EntryRow& r) {
        out << CsvField(r.type, cells) << ',' << r.year << ',' << r.month << ',' << r.sequence << ','
            << CsvField(r.employee, cells) << ',' << CsvField(r.loan, cells) << ','
            << CsvField(r.concept_code, cells) << ',' << NumberText(r.amount) << '\n';
        return Status::Ok();
      });
    case ReportFormat::Json: {
      out << "[";
      bool first = true;
      TOLVS_RETURN_IF_ERROR(source(true, [&](const EntryRow& r) {
        out << (first ? "\n " : ",\n ") << "{\"type\": " << JsonString(r.type) << ", \"year\": " << r.year
            << ", \"month\": " << r.month << ", \"sequence\": " << r.sequence
            << ", \"employee\": " << JsonString(r.employee) << ", \"loan\": " << JsonString(r.loan)
            << ", \"concept\": " << JsonString(r.concept_code) << ", \"amount\": " << NumberText(r.amount)
            << "}";
        first = false;
        return Status::Ok();
      }));
      out << (first ? "]\n" : "\n]\n");
      return Status::Ok();
    }
    case ReportFormat::Table: {
      // An empty period prints nothing: the caller says why on standard error.
      if (seen == 0) return Status::Ok();
      const auto line = [&](std::string_view t, std::string_view q, std::string_view e, std::string_view l,
                            std::string_view c, std::string_view a) {
        out << Cell(t, type) << ' ' << Cell(q, sequence, true) << "  " << Cell(e, employee) << "  "
            << Cell(l, loan) << "  " << Cell(c, concept_code) << ' ' << Cell(a, amount, true) << '\n';
      };
      line("type", "sequence", "employee", "loan", "concept", "amount");
      TOLVS_RETURN_IF_ERROR(source(true, [&](const EntryRow& r) {
        show(r);
        line(shown.type, std::to_string(shown.sequence), shown.employee, shown.loan, shown.concept_code,
             RealToText(shown.amount));
        return Status::Ok();
      }));
      out << seen << (seen == 1 ? " entry\n" : " entries\n");
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
