#include "payroll/commands/entries_report.h"

#include <algorithm>
#include <cstdio>

#include "host/real_text.h"

namespace tolvs::payroll {
namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

Status ReadEntries(Database& db, int year, int month, const std::string& type, std::vector<EntryRow>* rows) {
  rows->clear();
  std::unique_ptr<Cursor> cursor;
  std::vector<Value> params{Value::Of(int64_t{year}), Value::Of(int64_t{month})};
  std::string sql =
      "SELECT TIPO_NOMINA, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE ANO = ? AND MES = ?";
  if (!type.empty()) {
    sql += " AND TIPO_NOMINA = ?";
    params.push_back(Value::Of(type));
  }
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY TIPO_NOMINA, SECUENCIA", params, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    EntryRow row;
    row.type = cursor->Get(0).AsText();
    row.sequence = cursor->Get(1).integer;
    row.employee = cursor->Get(2).AsText();
    row.loan = cursor->Get(3).AsText();
    row.concept_code = cursor->Get(4).AsText();
    const Value amount = cursor->Get(5);
    row.amount = amount.kind == Value::Kind::Integer ? static_cast<double>(amount.integer) : amount.real;
    rows->push_back(std::move(row));
  }
}

void PrintEntries(const std::vector<EntryRow>& rows, ReportFormat format, std::ostream& out) {
  switch (format) {
    case ReportFormat::Csv:
      out << "type,sequence,employee,loan,concept,amount\n";
      for (const EntryRow& r : rows) {
        out << CsvField(r.type) << ',' << r.sequence << ',' << CsvField(r.employee) << ',' << CsvField(r.loan) << ','
            << CsvField(r.concept_code) << ',' << RealToText(r.amount) << '\n';
      }
      return;
    case ReportFormat::Json:
      out << "[";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const EntryRow& r = rows[i];
        out << (i ? ",\n " : "\n ") << "{\"type\": " << JsonString(r.type) << ", \"sequence\": " << r.sequence
            << ", \"employee\": " << JsonString(r.employee) << ", \"loan\": " << JsonString(r.loan)
            << ", \"concept\": " << JsonString(r.concept_code) << ", \"amount\": " << RealToText(r.amount) << "}";
      }
      out << (rows.empty() ? "]\n" : "\n]\n");
      return;
    case ReportFormat::Table: {
      std::size_t employee = 8, loan = 4;
      for (const EntryRow& r : rows) {
        employee = std::max(employee, r.employee.size());
        loan = std::max(loan, r.loan.size());
      }
      char line[512];
      std::snprintf(line, sizeof line, "%-4s %8s  %-*s  %-*s  %-7s %18s\n", "type", "seq", static_cast<int>(employee),
                    "employee", static_cast<int>(loan), "loan", "concept", "amount");
      out << line;
      for (const EntryRow& r : rows) {
        std::snprintf(line, sizeof line, "%-4s %8lld  %-*s  %-*s  %-7s %18s\n", r.type.c_str(),
                      static_cast<long long>(r.sequence), static_cast<int>(employee), r.employee.c_str(),
                      static_cast<int>(loan), r.loan.c_str(), r.concept_code.c_str(), RealToText(r.amount).c_str());
        out << line;
      }
      out << rows.size() << (rows.size() == 1 ? " entry\n" : " entries\n");
      return;
    }
  }
}

}  // namespace tolvs::payroll
