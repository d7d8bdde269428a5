#include "payroll/commands/entries_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "host/real_text.h"
#include "payroll/commands/shown_text.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The length of the well-formed UTF-8 character at the start of `text`, or 0 when the bytes there are not one
// (a stray continuation byte, a character cut short, an overlong form, a surrogate, or beyond U+10FFFF).
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // below U+0800 is overlong
    if (lead == 0xed) high = 0x9f;  // U+D800 to U+DFFF are surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // below U+10000 is overlong
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Columns on a terminal: one per character, and one per byte that is not part of a UTF-8 character.
std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++width) i += std::max<std::size_t>(1, Utf8Length(text.substr(i)));
  return width;
}

// `text` filled with spaces to `width` columns, on the right (left-aligned) or on the left.
std::string Cell(std::string_view text, std::size_t width, bool right = false) {
  const std::string fill(width - std::min(width, DisplayWidth(text)), ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

Status Exists(Database& db, const std::string& sql, const std::vector<Value>& params, bool* found) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  return cursor->Next(found);
}

std::string EntryName(const EntryRow& r) {
  return "TAB_N entry " + EscapedText(r.type) + " " + std::to_string(r.sequence) + " (loan " +
         ShownText(r.loan) + ")";
}

// A JSON string of `text`, which CheckJsonText found to be UTF-8. Control characters (C0, DEL and C1) are
// escaped, the common ones by their short forms.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text.substr(i));
    if (n == 0) {  // checked before printing; never written as it is
      out += "\\ufffd";
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned code = c;
    if (n == 2) code = (c & 0x1fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3fu);
    switch (code) {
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
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          out += escaped;
        } else {
          out.append(text, i, n);
        }
    }
    i += n;
  }
  return out + "\"";
}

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

// The shortest text that reads back as `value` (finite). Fixed notation over the range where ECMAScript
// writes numbers without an exponent, which holds every amount; the shorter of the two forms outside it.
std::string NumberText(double value) {
  if (value == 0) return "0";
  const double magnitude = std::fabs(value);
  const auto format =
      magnitude >= 1e-7 && magnitude < 1e21 ? std::chars_format::fixed : std::chars_format::general;
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  return std::string(buffer, r.ptr);
}

}  // namespace

Status CheckEntriesQuery(Database& db, const EntriesQuery& query) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(query.year, query.month));
  const Value year = Value::Of(int64_t{query.year}), month = Value::Of(int64_t{query.month});
  bool found = false;
  if (!query.type.empty()) {
    TOLVS_RETURN_IF_ERROR(
        Exists(db, "SELECT 1 FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(query.type)}, &found));
    if (!found)
      return Status::Error("unknown payroll type " + ShownText(query.type) + ": it has no row in TNM");
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                 {Value::Of(query.type), year, month}, &found));
    if (!found) {
      return Status::Error("payroll type " + ShownText(query.type) + " has no period " +
                           PeriodName(query.year, query.month) + " in CPR");
    }
  }
  for (const std::string& loan : query.loans) {
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT TIPO_NOMINA FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &cursor));
    TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
    if (found) {
      const std::string loan_type = cursor->Get(0).AsText();
      if (!query.type.empty() && loan_type != query.type) {
        return Status::Error("loan " + ShownText(loan) + " is of payroll type " + ShownText(loan_type) +
                             ", not " + ShownText(query.type));
      }
      continue;
    }
    // A loan removed from MSP after the run still shows the entries the run made for it.
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM TAB_N WHERE N_PRESTAMO = ? AND ANO = ? AND MES = ?",
                                 {Value::Of(loan), year, month}, &found));
    if (!found) return Status::Error("unknown loan " + ShownText(loan) + ": it has no row in MSP");
  }
  return Status::Ok();
}

Status ReadEntries(Database& db, const EntriesQuery& query, std::vector<EntryRow>* rows) {
  rows->clear();
  std::unique_ptr<Cursor> cursor;
  std::vector<Value> params{Value::Of(int64_t{query.year}), Value::Of(int64_t{query.month})};
  std::string sql =
      "SELECT TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE ANO = "
      "? "
      "AND MES = ?";
  if (!query.type.empty()) {
    sql += " AND TIPO_NOMINA = ?";
    params.push_back(Value::Of(query.type));
  }
  if (!query.loans.empty()) {
    sql += " AND N_PRESTAMO IN (";
    for (std::size_t i = 0; i < query.loans.size(); ++i) {
      sql += i ? ", ?" : "?";
      params.push_back(Value::Of(query.loans[i]));
    }
    sql += ")";
  }
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY TIPO_NOMINA, SECUENCIA", params, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    EntryRow row;
    row.type = cursor->Get(0).AsText();
    row.year = cursor->Get(1).integer;
    row.month = cursor->Get(2).integer;
    row.sequence = cursor->Get(3).integer;
    row.employee = cursor->Get(4).AsText();
    row.loan = cursor->Get(5).AsText();
    row.concept_code = cursor->Get(6).AsText();
    const std::string entry = EntryName(row);
    FieldReader reader(entry);
    tolvs::Real amount = 0;
    reader.Read(cursor->View(7), "TAB_N.VALOR", &amount);
    TOLVS_RETURN_IF_ERROR(reader.status());
    row.amount = amount;
    rows->push_back(std::move(row));
  }
}

std::string NoEntriesNote(const EntriesQuery& query) {
  std::string what = "no entries";
  for (std::size_t i = 0; i < query.loans.size(); ++i) {
    what += (i == 0 ? " of loan " : ", ") + ShownText(query.loans[i]);
  }
  what += " for period " + PeriodName(query.year, query.month);
  if (!query.type.empty()) what += " of type " + ShownText(query.type);
  return what + ": it has not been run, or its run posted none";
}

Status PrintEntries(const std::vector<EntryRow>& rows, ReportFormat format, std::ostream& out) {
  switch (format) {
    case ReportFormat::Csv:
      out << "type,year,month,sequence,employee,loan,concept,amount\n";
      for (const EntryRow& r : rows) {
        out << CsvField(r.type) << ',' << r.year << ',' << r.month << ',' << r.sequence << ','
            << CsvField(r.employee) << ',' << CsvField(r.loan) << ',' << CsvField(r.concept_code) << ','
            << NumberText(r.amount) << '\n';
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
      std::size_t type = 4, sequence = 8, employee = 8, loan = 4, concept_code = 7, amount = 18;
      for (const EntryRow& r : rows) {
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
      for (const EntryRow& r : rows) {
        line(r.type, std::to_string(r.sequence), r.employee, r.loan, r.concept_code, RealToText(r.amount));
      }
      out << rows.size() << (rows.size() == 1 ? " entry\n" : " entries\n");
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
