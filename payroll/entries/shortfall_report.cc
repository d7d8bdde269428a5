#include "payroll/entries/shortfall_report.h"

#include <algorithm>
#include <cmath>

#include "host/real_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

double Number(const ValueView& v) {
  if (v.kind == Value::Kind::Real) return v.real;
  if (v.kind == Value::Kind::Integer) return static_cast<double>(v.integer);
  return NAN;
}

std::string RowName(const ShortfallRow& r) {
  return "LIQ_FALTA row of loan " + QuotedForMessage(r.loan) + ", part " + QuotedForMessage(r.part);
}

}  // namespace

Status ReadShortfall(Database& db, const EntriesQuery& query, std::vector<ShortfallRow>* rows) {
  rows->clear();
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kShortfallTable, &columns));
  if (columns.empty()) return Status::Ok();
  std::string sql =
      "SELECT TIPO_NOMINA, ANO, MES, EMPLEADO, N_PRESTAMO, PARTE, CONCEPTO, CALCULADO, DEDUCIDO, "
      "MOTIVO, PERIODO FROM " +
      std::string(kShortfallTable) + " WHERE ANO = ? AND MES = ? AND PERIODO = ?";
  std::vector<Value> params{Value::Of(int64_t{query.year}), Value::Of(int64_t{query.month}),
                            Value::Of(int64_t{query.period})};
  if (!query.type.empty()) {
    sql += " AND TIPO_NOMINA = ?";
    params.push_back(Value::Of(query.type));
  }
  if (!query.loans.empty()) {
    std::string marks;
    for (const std::string& loan : query.loans) {
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(Value::Of(loan));
    }
    sql += " AND N_PRESTAMO IN (" + marks + ")";
  }
  // The parts in the order a loan posts them.
  sql +=
      " ORDER BY TIPO_NOMINA, N_PRESTAMO, CASE PARTE WHEN 'I' THEN 1 WHEN 'K' THEN 2 WHEN 'S' THEN 3 ELSE 4 "
      "END";
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    ShortfallRow& r = rows->emplace_back();
    r.type = cursor->View(0).AsText();
    r.year = cursor->View(1).integer;
    r.month = cursor->View(2).integer;
    r.employee = cursor->View(3).AsText();
    r.loan = cursor->View(4).AsText();
    r.part = cursor->View(5).AsText();
    r.concept_code = cursor->View(6).AsText();
    r.computed = Number(cursor->View(7));
    r.deducted = Number(cursor->View(8));
    r.reason = cursor->View(9).AsText();
    r.period = cursor->View(10).integer;
    for (const auto& [field, value] :
         {std::pair<const char*, double>{"CALCULADO", r.computed}, {"DEDUCIDO", r.deducted}}) {
      if (!std::isfinite(value)) {
        return Status::Error(RowName(r) + ": " + field + " holds " +
                             ShownText(cursor->View(field[0] == 'C' ? 7 : 8).AsText()) +
                             ", which is not a finite number");
      }
    }
  }
}

Status PrintShortfall(const std::vector<ShortfallRow>& rows, ReportFormat format, std::ostream& out,
                      CsvCells cells) {
  switch (format) {
    case ReportFormat::Csv:
      out << "type,year,month,period,employee,loan,part,concept,computed,deducted,reason\n";
      for (const ShortfallRow& r : rows) {
        out << CsvField(r.type, cells) << ',' << r.year << ',' << r.month << ',' << r.period << ','
            << CsvField(r.employee, cells) << ',' << CsvField(r.loan, cells) << ',' << CsvField(r.part, cells)
            << ',' << CsvField(r.concept_code, cells) << ',' << NumberText(r.computed) << ','
            << NumberText(r.deducted) << ',' << CsvField(r.reason, cells) << '\n';
      }
      return Status::Ok();
    case ReportFormat::Json:
      for (const ShortfallRow& r : rows) {
        for (const std::string* text : {&r.type, &r.employee, &r.loan, &r.part, &r.concept_code, &r.reason}) {
          if (!IsUtf8(*text))
            return Status::Error(RowName(r) + ": holds " + ShownText(*text) +
                                 ", which is not UTF-8 text; JSON carries only UTF-8");
        }
      }
      out << "[";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const ShortfallRow& r = rows[i];
        out << (i ? ",\n " : "\n ") << "{\"type\": " << JsonString(r.type) << ", \"year\": " << r.year
            << ", \"month\": " << r.month << ", \"period\": " << r.period
            << ", \"employee\": " << JsonString(r.employee) << ", \"loan\": " << JsonString(r.loan)
            << ", \"part\": " << JsonString(r.part) << ", \"concept\": " << JsonString(r.concept_code)
            << ", \"computed\": " << NumberText(r.computed) << ", \"deducted\": " << NumberText(r.deducted)
            << ", \"reason\": " << JsonString(r.reason) << "}";
      }
      out << (rows.empty() ? "]\n" : "\n]\n");
      return Status::Ok();
    case ReportFormat::Table: {
      if (rows.empty()) return Status::Ok();
      std::vector<ShortfallRow> shown = rows;
      for (ShortfallRow& r : shown) {
        for (std::string* text : {&r.type, &r.employee, &r.loan, &r.concept_code})
          *text = EscapedWhole(*text);
      }
      std::size_t type = 4, employee = 8, loan = 4, concept_code = 7, computed = 14, deducted = 14;
      for (const ShortfallRow& r : shown) {
        type = std::max(type, DisplayWidth(r.type));
        employee = std::max(employee, DisplayWidth(r.employee));
        loan = std::max(loan, DisplayWidth(r.loan));
        concept_code = std::max(concept_code, DisplayWidth(r.concept_code));
        computed = std::max(computed, RealToText(r.computed).size());
        deducted = std::max(deducted, RealToText(r.deducted).size());
      }
      const auto line = [&](std::string_view t, std::string_view e, std::string_view l, std::string_view p,
                            std::string_view c, std::string_view a, std::string_view d,
                            std::string_view why) {
        out << Cell(t, type) << "  " << Cell(e, employee) << "  " << Cell(l, loan) << "  " << Cell(p, 4)
            << "  " << Cell(c, concept_code) << ' ' << Cell(a, computed, true) << ' '
            << Cell(d, deducted, true) << "  " << why << '\n';
      };
      line("type", "employee", "loan", "part", "concept", "computed", "deducted", "reason");
      for (const ShortfallRow& r : shown) {
        line(r.type, r.employee, r.loan, r.part, r.concept_code, RealToText(r.computed),
             RealToText(r.deducted),
             r.reason == "TOPE"   ? "TOPE (the pay cap)"
             : r.reason == "APLZ" ? "APLZ (deferred)"
                                  : r.reason);
      }
      out << rows.size() << (rows.size() == 1 ? " part" : " parts") << " not deducted whole\n";
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
