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
  switch (format) {
    case ReportFormat::Csv:
      out << "type,year,month,sequence,employee,loan,concept,amount\n";
      for (const EntryRow& r : rows) {
        out << CsvField(r.type, cells) << ',' << r.year << ',' << r.month << ',' << r.sequence << ','
            << CsvField(r.employee, cells) << ',' << CsvField(r.loan, cells) << ','
            << CsvField(r.concept_code, cells) << ',' << NumberText(r.amount) << '\n';
      }
      return Status::Ok();
    case ReportFormat::Json:
      for (const EntryRow& r : rows) TOLVS_RETURN_IF_ERROR(CheckJsonText(r));
      out << "[";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const EntryRow& r = rows[i];
        out << (i ? ",\n " : "\n ") << "{\"type\": " << JsonString(r.type) << ", \"year\": " << r.year
            << ", \"month\": " << r.month << ", \"sequence\": " << r.sequence
            << ", \"employee\": " << JsonString(r.employee) << ", \"loan\": " << JsonString(r.loan)
            << ", \"concept\": " << JsonString(r.concept_code) << ", \"amount\": " << NumberText(r.amount)
            << "}";
      }
      out << (rows.empty() ? "]\n" : "\n]\n");
      return Status::Ok();
    case ReportFormat::Table: {
      // An empty period prints nothing: the caller says why on standard error.
      if (rows.empty()) return Status::Ok();
      // Text as messages show it, so that a stored line break or control byte cannot make a line of its own.
      std::vector<EntryRow> shown = rows;
      for (EntryRow& r : shown) {
        for (std::string* text : {&r.type, &r.employee, &r.loan, &r.concept_code})
          *text = EscapedWhole(*text);
      }
      std::size_t type = 4, sequence = 8, employee = 8, loan = 4, concept_code = 7, amount = 18;
      for (const EntryRow& r : shown) {
        type = std::max(type, DisplayWidth(r.type));
        sequence = std::max(sequence, std::to_string(r.sequence).size());
        employee = std::max(employee, DisplayWidth(r.employee));
        loan = std::max(loan, DisplayWidth(r.loan));
        concept_code = std::max(concept_code, DisplayWidth(r.concept_code));
        amount = std::max(amount, RealToText(r.amount).size());
      }
      const auto line = [&](std::string_view t, std::string_view q, std::string_view e, std::string_view l,
                            std::string_view c, std::string_view a) {
        out << Cell(t, type) << ' ' << Cell(q, sequence, true) << "  " << Cell(e, employee) << "  "
            << Cell(l, loan) << "  " << Cell(c, concept_code) << ' ' << Cell(a, amount, true) << '\n';
      };
      line("type", "sequence", "employee", "loan", "concept", "amount");
      for (const EntryRow& r : shown) {
        line(r.type, std::to_string(r.sequence), r.employee, r.loan, r.concept_code, RealToText(r.amount));
      }
      out << rows.size() << (rows.size() == 1 ? " entry\n" : " entries\n");
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
