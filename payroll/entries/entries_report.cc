/*
 * Prints payroll entries as CSV, JSON or an aligned table without collecting the rows here. A
 * first pass over the source writes nothing: it counts the rows, checks the text for JSON and
 * measures the columns for a table. Only when it succeeds is `checked` told the count, after which
 * another pass writes the output. A source must therefore give the same rows in the same order
 * each time it is called. The overload for a vector wraps its rows as such a source.
 */
#include "payroll/entries/entries_report.h"

#include <algorithm>
#include <array>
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
  // The pairs hold references, so no text is copied. The first field that fails, in this order, is
  // the one named.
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
  // The flag is ignored because the rows are already in memory, and nobody waits for the count, so
  // `checked` does nothing.
  return PrintEntries(
      [&rows](bool, const EntryVisitor& each) {
        for (const EntryRow& r : rows) TOLVS_RETURN_IF_ERROR(each(r));
        return Status::Ok();
      },
      format, out, cells, [](long) {});
}

Status PrintEntries(const EntrySource& source, ReportFormat format, std::ostream& out, CsvCells cells,
                    const std::function<void(long count)>& checked) {
  // The table's column widths, at least its headings'.
  std::size_t type = 4, sequence = 8, employee = 8, loan = 4, concept_code = 7, amount = 18;
  // Text as messages show it, so that a stored line break or control byte cannot make a line of its own;
  // printable ASCII, the usual text, shows as it is, one column a byte.
  std::string shown[4];
  // The views point into the row or into `shown`, so they hold only while the row lives and until
  // the next call. Each field has its own buffer, which lets all four be escaped at once.
  const auto show = [&shown](const EntryRow& r) {
    const std::string* texts[] = {&r.type, &r.employee, &r.loan, &r.concept_code};
    std::string_view views[4];
    for (int i = 0; i < 4; ++i) {
      const std::string& text = *texts[i];
      // Bytes from 0x80 up fail this test whether char is signed or not: they are either negative
      // or above 0x7e.
      if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) {
        views[i] = text;
      } else {
        shown[i] = EscapedWhole(text);
        views[i] = shown[i];
      }
    }
    // A built-in array cannot be returned, so it is copied into a std::array, which callers unpack
    // in the order type, employee, loan, concept.
    return std::to_array(views);
  };
  long seen = 0;
  Status refused = source(false, [&](const EntryRow& r) {
    ++seen;
    if (format == ReportFormat::Json) return CheckJsonText(r);
    if (format == ReportFormat::Table) {
      const auto [t, e, l, c] = show(r);
      type = std::max(type, DisplayWidth(t));
      // Widths only grow: sequence 123456789 has 9 digits and widens the column from 8 to 9.
      sequence = std::max(sequence, std::to_string(r.sequence).size());
      employee = std::max(employee, DisplayWidth(e));
      loan = std::max(loan, DisplayWidth(l));
      concept_code = std::max(concept_code, DisplayWidth(c));
      amount = std::max(amount, RealToText(r.amount).size());
    }
    return Status::Ok();
  });
  if (!refused.ok()) {
    // Which refusal the rows in order meet first: any amount that does not read comes before the text.
    TOLVS_RETURN_IF_ERROR(source(true, [](const EntryRow&) { return Status::Ok(); }));
    if (format == ReportFormat::Json) TOLVS_RETURN_IF_ERROR(source(true, CheckJsonText));
    // Reached when neither repeated pass failed; the first refusal still stands and must not turn
    // into success.
    return refused;
  }
  // Called before the first byte is written, so the caller learns the count ahead of any output.
  checked(seen);
  switch (format) {
    case ReportFormat::Csv:
      // Written even when there are no rows, so an empty period still gives a CSV with its header.
      out << "type,year,month,period,sequence,employee,loan,concept,amount\n";
      return source(true, [&](const EntryRow& r) {
        out << CsvField(r.type, cells) << ',' << r.year << ',' << r.month << ',' << r.period << ','
            << r.sequence << ',' << CsvField(r.employee, cells) << ',' << CsvField(r.loan, cells) << ','
            << CsvField(r.concept_code, cells) << ',' << NumberText(r.amount) << '\n';
        return Status::Ok();
      });
    case ReportFormat::Json: {
      out << "[";
      bool first = true;
      TOLVS_RETURN_IF_ERROR(source(true, [&](const EntryRow& r) {
        // The separator comes before each row, so no comma trails the last one. With no rows,
        // `first` stays true and the output is "[]".
        out << (first ? "\n " : ",\n ") << "{\"type\": " << JsonString(r.type) << ", \"year\": " << r.year
            << ", \"month\": " << r.month << ", \"period\": " << r.period << ", \"sequence\": " << r.sequence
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
      // Headings and rows share this function and the widths measured in the first pass, which
      // keeps the columns lined up.
      const auto line = [&](std::string_view t, std::string_view q, std::string_view e, std::string_view l,
                            std::string_view c, std::string_view a) {
        out << Cell(t, type) << ' ' << Cell(q, sequence, true) << "  " << Cell(e, employee) << "  "
            << Cell(l, loan) << "  " << Cell(c, concept_code) << ' ' << Cell(a, amount, true) << '\n';
      };
      line("type", "sequence", "employee", "loan", "concept", "amount");
      TOLVS_RETURN_IF_ERROR(source(true, [&](const EntryRow& r) {
        const auto [t, e, l, c] = show(r);
        line(t, std::to_string(r.sequence), e, l, c, RealToText(r.amount));
        return Status::Ok();
      }));
      // The count comes from the first pass, not from the lines just written.
      out << seen << (seen == 1 ? " entry\n" : " entries\n");
      return Status::Ok();
    }
  }
  // Reached only if `format` holds none of the three values handled above.
  return Status::Ok();
}

}  // namespace tolvs::payroll
