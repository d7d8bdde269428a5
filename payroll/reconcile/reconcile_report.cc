/*
 * Writes a reconcile's outcome as a JSON object, CSV or aligned tables, with one printer function
 * for each form. Concept totals, closed types and the error counts come straight from the report,
 * while balance lines and flags are pulled through a ReconcileLineSource that hands them to a
 * callback one at a time. Each callback returns a Status, so a failure ends the pass and becomes
 * the printer's result. JSON and tables go over the source twice and rely on both passes giving
 * the same lines.
 */
#include "payroll/reconcile/reconcile_report.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

// The rows behind a flag as words "YYYY-MM#SECUENCIA".
std::string RowsText(const std::vector<FlaggedRow>& rows) {
  // Rows 12 and 13 of 2024-05 become "2024-05#12 2024-05#13", and no rows give empty text. Joining
  // with spaces keeps the list in one CSV cell without quoting.
  std::string text;
  for (const FlaggedRow& r : rows)
    text += (text.empty() ? "" : " ") + r.period + "#" + std::to_string(r.sequence);
  return text;
}

// An amount, or nothing for NaN (no value).
std::string Amount(double value) { return std::isnan(value) ? "" : NumberText(value); }

// The balance lines and flags a report holds.
class HeldLines : public ReconcileLineSource {
 public:
  // Keeps a reference and copies nothing, so the report must outlive this object.
  explicit HeldLines(const ReconcileReport& report) : report_(report) {}
  Status EachBalance(const std::function<Status(const BalanceLine&)>& each) override {
    for (const BalanceLine& b : report_.balances) TOLVS_RETURN_IF_ERROR(each(b));
    return Status::Ok();
  }
  Status EachFlag(const std::function<Status(const ReconcileFlag&)>& each) override {
    for (const ReconcileFlag& f : report_.flags) TOLVS_RETURN_IF_ERROR(each(f));
    return Status::Ok();
  }

 private:
  const ReconcileReport& report_;
};

// The cells of a table's lines: `each(emit)` calls `emit` with the cells of each line after the header.
using TableCells = std::vector<std::string>;
using TableLines = std::function<Status(const std::function<void(TableCells&)>& emit)>;

// Columns aligned by display width; `right` marks the columns of numbers. The lines are read twice (to
// measure, then to print), so that only one line is held at a time; `title` (with the blank line before it)
// and the table are printed only when there is a line, unless `always`.
Status PrintTable(const std::string& title, bool always, TableCells header, const TableLines& lines,
                  const std::vector<bool>& right, std::ostream& out) {
  // One width per entry of `right`: the header and the lines may not have more cells than that, as
  // the loops below index both vectors by cell.
  std::vector<std::size_t> widths(right.size(), 0);
  // Cells as messages show text, so that a stored line break or control byte cannot make a line of its own.
  const auto shown = [](TableCells& line) {
    // Escapes in place, so the caller's line is changed. Both passes must escape, or the widths
    // measured would not fit the text printed.
    for (std::string& cell : line) cell = EscapedWhole(cell);
  };
  const auto measure = [&](TableCells& line) {
    shown(line);
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(line[c]));
  };
  std::size_t count = 0;
  // This also escapes the header, which is why it is printed further down without another call to
  // `shown`.
  measure(header);
  // First pass: nothing is written yet, so a source that fails here leaves no title or half table
  // behind.
  TOLVS_RETURN_IF_ERROR(lines([&](TableCells& line) {
    ++count;
    measure(line);
  }));
  if (count == 0 && !always) return Status::Ok();
  out << title;
  std::string text;
  // A left-aligned last column is written without padding, so lines do not end in blanks. A
  // right-aligned one, such as "difference", still needs its width because its padding goes before
  // the number.
  const auto print = [&](const TableCells& line) {
    text.clear();
    for (std::size_t c = 0; c < line.size(); ++c) {
      const bool last = c + 1 == line.size();
      text += (c ? "  " : "") + (last && !right[c] ? line[c] : Cell(line[c], widths[c], right[c]));
    }
    out << text << '\n';
  };
  print(header);
  // Second pass: the source builds its lines afresh, so they arrive unescaped and are escaped
  // again before printing.
  return lines([&](TableCells& line) {
    shown(line);
    print(line);
  });
}

// Refuses text of the report that is not UTF-8, naming the field it came from.
Status CheckUtf8(const ReconcileReport& r, ReconcileLineSource& lines) {
  // The refusal quotes the text through ShownText, as the raw bytes are what could not be carried.
  const auto check = [](const std::string& text, const std::string& what) {
    if (IsUtf8(text)) return Status::Ok();
    return Status::Error(what + " holds " + ShownText(text) +
                         ", which is not UTF-8 text; JSON carries only UTF-8");
  };
  for (const ConceptTotals& c : r.concepts) {
    TOLVS_RETURN_IF_ERROR(check(c.type, "TAB_N.TIPO_NOMINA"));
    TOLVS_RETURN_IF_ERROR(check(c.concept_code, "TAB_N.CONCEPTO of type " + ShownText(c.type)));
  }
  // Flags are gone through before balance lines, so when both hold bad text the error names the
  // flag's field. A failure of the source itself comes back the same way.
  const Status flags = lines.EachFlag([&](const ReconcileFlag& f) {
    TOLVS_RETURN_IF_ERROR(check(f.loan, "TAB_N.N_PRESTAMO"));
    return check(f.message, "a flag of loan " + ShownText(f.loan));
  });
  if (!flags.ok()) return flags;
  return lines.EachBalance([&](const BalanceLine& b) { return check(b.concept_code, "SLD.CONCEPTO"); });
}

// Severity, check and period are put between quotes as they stand, so they must hold nothing that
// JSON escapes, as "warn" and "overdue-grew" do. The other texts go through JsonString.
void PrintJsonFlag(const ReconcileFlag& f, std::ostream& out) {
  out << "{\"severity\": \"" << f.severity << "\", \"check\": \"" << f.check
      << "\", \"type\": " << JsonString(f.type) << ", \"loan\": " << JsonString(f.loan)
      << ", \"concept\": " << JsonString(f.concept_code) << ", \"rows\": [";
  for (std::size_t j = 0; j < f.rows.size(); ++j) {
    out << (j ? ", " : "") << "{\"period\": \"" << f.rows[j].period
        << "\", \"sequence\": " << f.rows[j].sequence << "}";
  }
  out << "], \"message\": " << JsonString(f.message) << "}";
}

Status PrintJson(const ReconcileReport& r, ReconcileLineSource& lines, std::ostream& out) {
  // This must come before the first write, so that refused text leaves the output empty and not
  // holding the start of an object.
  TOLVS_RETURN_IF_ERROR(CheckUtf8(r, lines));
  // With no period to compare against, "against" is the bare value null and not an empty string.
  out << "{\"period\": \"" << r.period
      << "\", \"against\": " << (r.against.empty() ? "null" : "\"" + r.against + "\"")
      << ", \"closed_types\": [";
  for (std::size_t i = 0; i < r.closed_types.size(); ++i)
    out << (i ? ", " : "") << JsonString(r.closed_types[i]);
  out << "],\n \"concepts\": [";
  // The separator goes before each item but the first, so there is no trailing comma and an empty
  // list closes as [].
  for (std::size_t i = 0; i < r.concepts.size(); ++i) {
    const ConceptTotals& c = r.concepts[i];
    // The difference is worked out here as now minus then: totals of 1200 now and 1000 then differ
    // by 200, and a total that fell gives a negative number.
    out << (i ? ",\n  " : "\n  ") << "{\"type\": " << JsonString(c.type)
        << ", \"concept\": " << JsonString(c.concept_code) << ", \"entries\": " << c.entries
        << ", \"total\": " << NumberText(c.total) << ", \"then_entries\": " << c.then_entries
        << ", \"then_total\": " << NumberText(c.then_total)
        << ", \"difference\": " << NumberText(c.total - c.then_total) << "}";
  }
  out << "],\n \"balances\": [";
  // The callback gets no index, so this flag, captured by reference, tells it when to leave out
  // the comma.
  bool first = true;
  TOLVS_RETURN_IF_ERROR(lines.EachBalance([&](const BalanceLine& b) {
    // JSON has no NaN, so a balance without a current value is written as null.
    out << (first ? "\n  " : ",\n  ") << "{\"type\": " << JsonString(b.type)
        << ", \"loan\": " << JsonString(b.loan) << ", \"concept\": " << JsonString(b.concept_code)
        << ", \"opening\": " << NumberText(b.opening) << ", \"capital\": " << NumberText(b.capital)
        << ", \"prepaid\": " << NumberText(b.prepaid) << ", \"owed\": " << NumberText(b.owed)
        << ", \"closing\": " << NumberText(b.closing)
        << ", \"now\": " << (std::isnan(b.current) ? "null" : NumberText(b.current))
        << ", \"holds\": " << (b.holds ? "true" : "false") << "}";
    first = false;
    return Status::Ok();
  }));
  out << "],\n \"flags\": [";
  // Set again because the balance lines may have cleared it; otherwise the flags array would open
  // with a comma.
  first = true;
  TOLVS_RETURN_IF_ERROR(lines.EachFlag([&](const ReconcileFlag& f) {
    out << (first ? "\n  " : ",\n  ");
    PrintJsonFlag(f, out);
    first = false;
    return Status::Ok();
  }));
  // The counts are the report's own fields and are not tallied from the flags just printed, so
  // whoever fills the report must keep them in step with its source.
  out << "],\n \"errors\": " << r.errors << ", \"warnings\": " << r.warnings << "}\n";
  return Status::Ok();
}

// Stored text goes through CsvField with the caller's `cells`, while numbers, severity and check
// are written bare and so must not contain commas or quotes.
Status PrintCsv(const ReconcileReport& r, ReconcileLineSource& lines, CsvCells cells, std::ostream& out) {
  out << "type,concept,entries,total,then_entries,then_total,difference\n";
  for (const ConceptTotals& c : r.concepts) {
    out << CsvField(c.type, cells) << ',' << CsvField(c.concept_code, cells) << ',' << c.entries << ','
        << NumberText(c.total) << ',' << c.then_entries << ',' << NumberText(c.then_total) << ','
        << NumberText(c.total - c.then_total) << '\n';
  }
  // The leading line break makes the blank line between tables. The header is printed even when no
  // balance line follows.
  out << "\ntype,loan,concept,opening,capital,prepaid,owed,closing,now,holds\n";
  TOLVS_RETURN_IF_ERROR(lines.EachBalance([&](const BalanceLine& b) {
    // A NaN current balance leaves the "now" cell empty, where the JSON form has null.
    out << CsvField(b.type, cells) << ',' << CsvField(b.loan, cells) << ',' << CsvField(b.concept_code, cells)
        << ',' << NumberText(b.opening) << ',' << NumberText(b.capital) << ',' << NumberText(b.prepaid) << ','
        << NumberText(b.owed) << ',' << NumberText(b.closing) << ',' << Amount(b.current) << ','
        << (b.holds ? "yes" : "no") << '\n';
    return Status::Ok();
  }));
  out << "\nseverity,check,type,loan,concept,rows,message\n";
  return lines.EachFlag([&](const ReconcileFlag& f) {
    out << f.severity << ',' << f.check << ',' << CsvField(f.type, cells) << ',' << CsvField(f.loan, cells)
        << ',' << CsvField(f.concept_code, cells) << ',' << RowsText(f.rows) << ','
        << CsvField(f.message, cells) << '\n';
    return Status::Ok();
  });
}

Status PrintTables(const ReconcileReport& r, ReconcileLineSource& lines, std::ostream& out) {
  out << "period " << r.period << " against "
      << (r.against.empty() ? "no period (the month before is none in CPR)" : r.against)
      << "; closed in CIE: ";
  if (r.closed_types.empty()) out << "none";
  for (std::size_t i = 0; i < r.closed_types.size(); ++i)
    out << (i ? ", " : "") << "type " << EscapedWhole(r.closed_types[i]);
  out << "\n\n";
  // Passing true for `always` keeps the header of the totals even when the period has no concepts;
  // the two tables after it vanish when empty.
  TOLVS_RETURN_IF_ERROR(PrintTable(
      "", true, {"type", "concept", "entries", "total", "then entries", "then total", "difference"},
      [&](const std::function<void(TableCells&)>& emit) {
        // One vector serves all lines. It must be assigned whole before each emit, because emit
        // escapes the cells in place and a cell left over would be escaped twice.
        TableCells line;
        for (const ConceptTotals& c : r.concepts) {
          line = {c.type,
                  c.concept_code,
                  std::to_string(c.entries),
                  NumberText(c.total),
                  std::to_string(c.then_entries),
                  NumberText(c.then_total),
                  NumberText(c.total - c.then_total)};
          emit(line);
        }
        return Status::Ok();
      },
      {false, false, true, true, true, true, true}, out));
  // The title starts with a line break, so the blank line before the table disappears along with
  // it when there are no balance lines.
  TOLVS_RETURN_IF_ERROR(PrintTable(
      "\nbalances across the close\n", false,
      {"type", "loan", "concept", "opening", "capital", "prepaid", "owed", "closing", "now", "holds"},
      [&](const std::function<void(TableCells&)>& emit) {
        TableCells line;
        return lines.EachBalance([&](const BalanceLine& b) {
          line = {b.type,
                  b.loan,
                  b.concept_code,
                  NumberText(b.opening),
                  NumberText(b.capital),
                  NumberText(b.prepaid),
                  NumberText(b.owed),
                  NumberText(b.closing),
                  Amount(b.current),
                  b.holds ? "yes" : "no"};
          emit(line);
          return Status::Ok();
        });
      },
      {false, false, false, true, true, true, true, true, true, false}, out));
  // The message comes last and left-aligned, so a long one does not pad the other lines out to its
  // width.
  TOLVS_RETURN_IF_ERROR(PrintTable(
      "\nflags\n", false, {"severity", "check", "type", "loan", "concept", "rows", "message"},
      [&](const std::function<void(TableCells&)>& emit) {
        TableCells line;
        return lines.EachFlag([&](const ReconcileFlag& f) {
          line = {f.severity, f.check, f.type, f.loan, f.concept_code, RowsText(f.rows), f.message};
          emit(line);
          return Status::Ok();
        });
      },
      {false, false, false, false, false, false, false}, out));
  // Printed even when the flags table was left out, so a run without flags still ends with its
  // counts.
  out << "\n" << FlagCounts(r) << "\n";
  return Status::Ok();
}

}  // namespace

// A format other than Json or Csv falls through to the tables.
Status PrintReconcile(const ReconcileReport& report, ReconcileLineSource& lines, ReportFormat format,
                      std::ostream& out, CsvCells cells) {
  if (format == ReportFormat::Json) return PrintJson(report, lines, out);
  if (format == ReportFormat::Csv) return PrintCsv(report, lines, cells, out);
  return PrintTables(report, lines, out);
}

// The adapter lives on the stack for the length of the call, which is enough since the printers do
// not keep the source.
Status PrintReconcile(const ReconcileReport& report, ReportFormat format, std::ostream& out, CsvCells cells) {
  HeldLines lines(report);
  return PrintReconcile(report, lines, format, out, cells);
}

// Only a count of exactly 1 takes the singular: 0 and 1 give "0 errors, 1 warning".
std::string FlagCounts(const ReconcileReport& r) {
  return std::to_string(r.errors) + (r.errors == 1 ? " error, " : " errors, ") + std::to_string(r.warnings) +
         (r.warnings == 1 ? " warning" : " warnings");
}

}  // namespace tolvs::payroll
