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
  std::string text;
  for (const FlaggedRow& r : rows)
    text += (text.empty() ? "" : " ") + r.period + "#" + std::to_string(r.sequence);
  return text;
}

// An amount, or nothing for NaN (no value).
std::string Amount(double value) { return std::isnan(value) ? "" : NumberText(value); }

// Columns aligned by display width; `right` marks the columns of numbers. `cells(i, line)` fills `line`
// with the cells of line `i` of `count`; it is called twice a line (to measure, then to print), so that
// only one line is held at a time.
void PrintTable(std::size_t count, const std::function<void(std::size_t, std::vector<std::string>&)>& cells,
                const std::vector<bool>& right, std::ostream& out) {
  std::vector<std::size_t> widths(right.size(), 0);
  std::vector<std::string> line;
  // Cells as messages show text, so that a stored line break or control byte cannot make a line of its own.
  const auto shown = [&](std::size_t i) {
    line.clear();
    cells(i, line);
    for (std::string& cell : line) cell = EscapedWhole(cell);
  };
  for (std::size_t i = 0; i < count; ++i) {
    shown(i);
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(line[c]));
  }
  for (std::size_t i = 0; i < count; ++i) {
    shown(i);
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      const bool last = c + 1 == line.size();
      text += (c ? "  " : "") + (last && !right[c] ? line[c] : Cell(line[c], widths[c], right[c]));
    }
    out << text << '\n';
  }
}

// Refuses text of the report that is not UTF-8, naming the field it came from.
Status CheckUtf8(const ReconcileReport& r) {
  const auto check = [](const std::string& text, const std::string& what) {
    if (IsUtf8(text)) return Status::Ok();
    return Status::Error(what + " holds " + ShownText(text) +
                         ", which is not UTF-8 text; JSON carries only UTF-8");
  };
  for (const ConceptTotals& c : r.concepts) {
    TOLVS_RETURN_IF_ERROR(check(c.type, "TAB_N.TIPO_NOMINA"));
    TOLVS_RETURN_IF_ERROR(check(c.concept_code, "TAB_N.CONCEPTO of type " + ShownText(c.type)));
  }
  for (const ReconcileFlag& f : r.flags) {
    TOLVS_RETURN_IF_ERROR(check(f.loan, "TAB_N.N_PRESTAMO"));
    TOLVS_RETURN_IF_ERROR(check(f.message, "a flag of loan " + ShownText(f.loan)));
  }
  for (const BalanceLine& b : r.balances) TOLVS_RETURN_IF_ERROR(check(b.concept_code, "SLD.CONCEPTO"));
  return Status::Ok();
}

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

Status PrintJson(const ReconcileReport& r, std::ostream& out) {
  TOLVS_RETURN_IF_ERROR(CheckUtf8(r));
  out << "{\"period\": \"" << r.period
      << "\", \"against\": " << (r.against.empty() ? "null" : "\"" + r.against + "\"")
      << ", \"closed_types\": [";
  for (std::size_t i = 0; i < r.closed_types.size(); ++i)
    out << (i ? ", " : "") << JsonString(r.closed_types[i]);
  out << "],\n \"concepts\": [";
  for (std::size_t i = 0; i < r.concepts.size(); ++i) {
    const ConceptTotals& c = r.concepts[i];
    out << (i ? ",\n  " : "\n  ") << "{\"type\": " << JsonString(c.type)
        << ", \"concept\": " << JsonString(c.concept_code) << ", \"entries\": " << c.entries
        << ", \"total\": " << NumberText(c.total) << ", \"then_entries\": " << c.then_entries
        << ", \"then_total\": " << NumberText(c.then_total)
        << ", \"difference\": " << NumberText(c.total - c.then_total) << "}";
  }
  out << "],\n \"balances\": [";
  for (std::size_t i = 0; i < r.balances.size(); ++i) {
    const BalanceLine& b = r.balances[i];
    out << (i ? ",\n  " : "\n  ") << "{\"type\": " << JsonString(b.type)
        << ", \"loan\": " << JsonString(b.loan) << ", \"concept\": " << JsonString(b.concept_code)
        << ", \"opening\": " << NumberText(b.opening) << ", \"capital\": " << NumberText(b.capital)
        << ", \"prepaid\": " << NumberText(b.prepaid) << ", \"owed\": " << NumberText(b.owed)
        << ", \"closing\": " << NumberText(b.closing)
        << ", \"now\": " << (std::isnan(b.current) ? "null" : NumberText(b.current))
        << ", \"holds\": " << (b.holds ? "true" : "false") << "}";
  }
  out << "],\n \"flags\": [";
  for (std::size_t i = 0; i < r.flags.size(); ++i) {
    out << (i ? ",\n  " : "\n  ");
    PrintJsonFlag(r.flags[i], out);
  }
  out << "],\n \"errors\": " << r.errors << ", \"warnings\": " << r.warnings << "}\n";
  return Status::Ok();
}

void PrintCsv(const ReconcileReport& r, CsvCells cells, std::ostream& out) {
  out << "type,concept,entries,total,then_entries,then_total,difference\n";
  for (const ConceptTotals& c : r.concepts) {
    out << CsvField(c.type, cells) << ',' << CsvField(c.concept_code, cells) << ',' << c.entries << ','
        << NumberText(c.total) << ',' << c.then_entries << ',' << NumberText(c.then_total) << ','
        << NumberText(c.total - c.then_total) << '\n';
  }
  out << "\ntype,loan,concept,opening,capital,prepaid,owed,closing,now,holds\n";
  for (const BalanceLine& b : r.balances) {
    out << CsvField(b.type, cells) << ',' << CsvField(b.loan, cells) << ',' << CsvField(b.concept_code, cells)
        << ',' << NumberText(b.opening) << ',' << NumberText(b.capital) << ',' << NumberText(b.prepaid) << ','
        << NumberText(b.owed) << ',' << NumberText(b.closing) << ',' << Amount(b.current) << ','
        << (b.holds ? "yes" : "no") << '\n';
  }
  out << "\nseverity,check,type,loan,concept,rows,message\n";
  for (const ReconcileFlag& f : r.flags) {
    out << f.severity << ',' << f.check << ',' << CsvField(f.type, cells) << ',' << CsvField(f.loan, cells)
        << ',' << CsvField(f.concept_code, cells) << ',' << RowsText(f.rows) << ','
        << CsvField(f.message, cells) << '\n';
  }
}

void PrintTables(const ReconcileReport& r, std::ostream& out) {
  out << "period " << r.period << " against "
      << (r.against.empty() ? "no period (the month before is none in CPR)" : r.against)
      << "; closed in CIE: ";
  if (r.closed_types.empty()) out << "none";
  for (std::size_t i = 0; i < r.closed_types.size(); ++i)
    out << (i ? ", " : "") << "type " << EscapedWhole(r.closed_types[i]);
  out << "\n\n";
  PrintTable(
      r.concepts.size() + 1,
      [&](std::size_t i, std::vector<std::string>& line) {
        if (i == 0) {
          line = {"type", "concept", "entries", "total", "then entries", "then total", "difference"};
          return;
        }
        const ConceptTotals& c = r.concepts[i - 1];
        line = {c.type,
                c.concept_code,
                std::to_string(c.entries),
                NumberText(c.total),
                std::to_string(c.then_entries),
                NumberText(c.then_total),
                NumberText(c.total - c.then_total)};
      },
      {false, false, true, true, true, true, true}, out);
  if (!r.balances.empty()) {
    out << "\nbalances across the close\n";
    PrintTable(
        r.balances.size() + 1,
        [&](std::size_t i, std::vector<std::string>& line) {
          if (i == 0) {
            line = {"type",    "loan", "concept", "opening", "capital",
                    "prepaid", "owed", "closing", "now",     "holds"};
            return;
          }
          const BalanceLine& b = r.balances[i - 1];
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
        },
        {false, false, false, true, true, true, true, true, true, false}, out);
  }
  if (!r.flags.empty()) {
    out << "\nflags\n";
    PrintTable(
        r.flags.size() + 1,
        [&](std::size_t i, std::vector<std::string>& line) {
          if (i == 0) {
            line = {"severity", "check", "type", "loan", "concept", "rows", "message"};
            return;
          }
          const ReconcileFlag& f = r.flags[i - 1];
          line = {f.severity, f.check, f.type, f.loan, f.concept_code, RowsText(f.rows), f.message};
        },
        {false, false, false, false, false, false, false}, out);
  }
  out << "\n" << FlagCounts(r) << "\n";
}

}  // namespace

Status PrintReconcile(const ReconcileReport& report, ReportFormat format, std::ostream& out, CsvCells cells) {
  if (format == ReportFormat::Json) return PrintJson(report, out);
  if (format == ReportFormat::Csv) {
    PrintCsv(report, cells, out);
  } else {
    PrintTables(report, out);
  }
  return Status::Ok();
}

std::string FlagCounts(const ReconcileReport& r) {
  return std::to_string(r.errors) + (r.errors == 1 ? " error, " : " errors, ") + std::to_string(r.warnings) +
         (r.warnings == 1 ? " warning" : " warnings");
}

}  // namespace tolvs::payroll
