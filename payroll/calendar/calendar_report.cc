/*
 * Prints calendar periods as CSV, JSON or an aligned table, all three driven by one list of
 * columns. Each column turns a period into plain text, and the chosen format then quotes, escapes
 * or pads that text. A column added to the list therefore appears in every format without further
 * changes.
 */
#include "payroll/calendar/calendar_report.h"

#include <algorithm>
#include <functional>
#include <string>

#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

// One column of the report: its name, its value in a period, and whether it is a number (right-aligned in
// the table, unquoted in JSON).
struct Column {
  const char* name;
  std::function<std::string(const CalendarPeriod&)> value;
  bool number = false;
};

// Built on the first call and kept for the life of the process, so the reference stays valid.
const std::vector<Column>& Columns() {
  static const std::vector<Column> columns = {
      {"type", [](const CalendarPeriod& p) { return p.type; }},
      {"year", [](const CalendarPeriod& p) { return std::to_string(p.year); }, true},
      {"month", [](const CalendarPeriod& p) { return std::to_string(p.month); }, true},
      {"period", [](const CalendarPeriod& p) { return std::to_string(p.period); }, true},
      {"first_day", [](const CalendarPeriod& p) { return p.first_day; }},
      {"last_day", [](const CalendarPeriod& p) { return p.last_day; }},
      {"state", [](const CalendarPeriod& p) { return std::string(StateName(p.state)); }},
      {"closed_at", [](const CalendarPeriod& p) { return p.closed_at; }},
      {"entries", [](const CalendarPeriod& p) { return std::to_string(p.entries); }, true},
      {"loans", [](const CalendarPeriod& p) { return std::to_string(p.loans); }, true},
  };
  return columns;
}

// A JSON value: numbers as they are, text as a string, an empty date or close time as null.
std::string JsonValue(const Column& c, const std::string& value) {
  if (c.number) return value;
  // An empty type code still goes out as a string, since it is a value of its own and not a
  // missing date.
  return value.empty() && std::string_view(c.name) != "type" ? "null" : JsonString(value);
}

}  // namespace

Status PrintCalendar(const std::vector<CalendarPeriod>& periods, ReportFormat format, std::ostream& out) {
  const std::vector<Column>& columns = Columns();
  switch (format) {
    case ReportFormat::Csv:
      for (std::size_t i = 0; i < columns.size(); ++i) out << (i ? "," : "") << columns[i].name;
      out << "\n";
      for (const CalendarPeriod& p : periods) {
        for (std::size_t i = 0; i < columns.size(); ++i)
          out << (i ? "," : "") << CsvField(columns[i].value(p));
        out << "\n";
      }
      return Status::Ok();
    case ReportFormat::Json:
      // All the types are checked before the opening bracket is written: a refusal found halfway
      // would leave a truncated array in the output.
      for (const CalendarPeriod& p : periods) {
        if (!IsUtf8(p.type)) {
          return Status::Error("CPR.TIPO_NOMINA holds " + ShownText(p.type) +
                               ", which is not UTF-8 text; JSON carries only UTF-8");
        }
      }
      out << "[";
      for (std::size_t r = 0; r < periods.size(); ++r) {
        out << (r ? ",\n {" : "\n {");
        for (std::size_t i = 0; i < columns.size(); ++i) {
          out << (i ? ", " : "") << '"' << columns[i].name
              << "\": " << JsonValue(columns[i], columns[i].value(periods[r]));
        }
        out << "}";
      }
      // With no periods the two brackets meet on one line, "[]".
      out << (periods.empty() ? "]\n" : "\n]\n");
      return Status::Ok();
    case ReportFormat::Table: {
      // An empty calendar prints nothing here, not even the headings, whereas CSV still gives its
      // header line.
      if (periods.empty()) return Status::Ok();
      std::vector<std::size_t> widths;
      for (const Column& c : columns) {
        // A column is at least as wide as its heading, and widths must be known for all rows
        // before the first is printed.
        std::size_t width = DisplayWidth(c.name);
        for (const CalendarPeriod& p : periods) width = std::max(width, DisplayWidth(c.value(p)));
        widths.push_back(width);
      }
      const auto line = [&](const std::function<std::string(std::size_t)>& text) {
        std::string row;
        for (std::size_t i = 0; i < columns.size(); ++i)
          row += (i ? "  " : "") + Cell(text(i), widths[i], columns[i].number);
        // Padding after the last visible character is cut. In a row of spaces alone the search
        // gives npos, which plus one is 0, so the line comes out empty.
        out << row.substr(0, row.find_last_not_of(" ") + 1) << "\n";
      };
      line([&](std::size_t i) { return std::string(columns[i].name); });
      for (const CalendarPeriod& p : periods) line([&](std::size_t i) { return columns[i].value(p); });
      out << periods.size() << (periods.size() == 1 ? " period\n" : " periods\n");
      return Status::Ok();
    }
  }
  // Reached only by a format value outside the three cases; nothing is printed.
  return Status::Ok();
}

}  // namespace tolvs::payroll
