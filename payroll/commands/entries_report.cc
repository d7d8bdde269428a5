/*
 * Lists the TAB_N entries of one month, optionally narrowed to a payroll type and to some loans,
 * as CSV, JSON or a table. CheckEntriesQuery turns an unknown type, period or loan into an error,
 * ReadEntries builds the query and fills the rows, and PrintEntries writes them. ReadEntries does
 * not run the checks itself, so an unknown loan given straight to it just matches no rows.
 * NoEntriesNote words an empty result for the caller.
 */
#include "payroll/commands/entries_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "host/real_text.h"
#include "payroll/commands/report_text.h"
#include "payroll/commands/shown_text.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {
// Reads at most one row: *found tells whether the cursor has a first one, which is why the callers
// select a bare 1.
Status Exists(Database& db, const std::string& sql, const std::vector<Value>& params, bool* found) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  return cursor->Next(found);
}

// Needs the type, sequence and loan of the row set. ReadEntries calls it once those are read and
// before the amount, whose errors carry this name.
std::string EntryName(const EntryRow& r) {
  return "TAB_N entry " + EscapedText(r.type) + " " + std::to_string(r.sequence) + " (loan " +
         ShownText(r.loan) + ")";
}

// Stops at the first text field that is not UTF-8 and names it in the error. The numbers of a row
// need no such check.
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

Status CheckEntriesQuery(Database& db, const EntriesQuery& query) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(query.year, query.month));
  const Value year = Value::Of(int64_t{query.year}), month = Value::Of(int64_t{query.month});
  bool found = false;
  if (!query.type.empty()) {
    TOLVS_RETURN_IF_ERROR(
        Exists(db, "SELECT 1 FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(query.type)}, &found));
    if (!found)
      return Status::Error("unknown payroll type " + ShownText(query.type) + ": it has no row in TNM");
    // CPR is asked by type, year and month alone, so a month with two periods passes just as a
    // month with one does.
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                 {Value::Of(query.type), year, month}, &found));
    if (!found) {
      return Status::Error("payroll type " + ShownText(query.type) + " has no period " +
                           PeriodName(query.year, query.month) + " in CPR");
    }
  }
  if (query.type.empty()) {
    // Without a type, the period must be some type's: a month no type has in CPR was never a period.
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM CPR WHERE ANO = ? AND MES = ?", {year, month}, &found));
    // A month that CPR lacks is still accepted when TAB_N holds entries for it. This fallback
    // serves queries without a type; with a type, CPR must have the month.
    if (!found) {
      TOLVS_RETURN_IF_ERROR(
          Exists(db, "SELECT 1 FROM TAB_N WHERE ANO = ? AND MES = ?", {year, month}, &found));
    }
    if (!found) {
      return Status::Error("no payroll type has the period " + PeriodName(query.year, query.month) +
                           " in CPR");
    }
  }
  for (const std::string& loan : query.loans) {
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT TIPO_NOMINA FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &cursor));
    TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
    if (found) {
      const std::string loan_type = cursor->Get(0).AsText();
      // Compared only when the query names a type; without one, loans of different types may be
      // listed together.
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
  // Each condition adds its placeholders and its parameters together, in the same order. A query
  // with a type and two loans binds five values: year, month, type, loan, loan.
  if (!query.type.empty()) {
    sql += " AND TIPO_NOMINA = ?";
    params.push_back(Value::Of(query.type));
  }
  // An empty list adds no condition and so means every loan; an empty "IN ()" is never built.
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
    // The amount goes through FieldReader, and its status is checked before the row is kept, so a
    // VALOR it cannot read ends the listing with an error. The rows read before that one stay in
    // *rows.
    FieldReader reader(entry);
    tolvs::Real amount = 0;
    reader.Read(cursor->View(7), "TAB_N.VALOR", &amount);
    TOLVS_RETURN_IF_ERROR(reader.status());
    row.amount = amount;
    rows->push_back(std::move(row));
  }
}

// With several loans, the first follows "of loan" and the rest are joined by commas; with none,
// the note goes straight from "no entries" to the period.
std::string NoEntriesNote(const EntriesQuery& query) {
  std::string what = "no entries";
  for (std::size_t i = 0; i < query.loans.size(); ++i) {
    what += (i == 0 ? " of loan " : ", ") + ShownText(query.loans[i]);
  }
  what += " for period " + PeriodName(query.year, query.month);
  if (!query.type.empty()) what += " of type " + ShownText(query.type);
  return what + ": it has not been run, or its run posted none";
}

// For no rows, CSV still writes its header line and JSON an empty array, so a program reading them
// gets a whole document. Only the JSON case can return an error.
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
      // All rows are checked before the opening bracket is written, so text that JSON cannot carry
      // does not leave half an array on `out`.
      for (const EntryRow& r : rows) TOLVS_RETURN_IF_ERROR(CheckJsonText(r));
      out << "[";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const EntryRow& r = rows[i];
        // The separator goes before each object and not after it, so the last one has no trailing
        // comma.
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
      // These are minimum widths: the length of each heading, except 18 for the amount. One longer
      // value widens its column for the whole table, so a type 6 columns wide raises the first
      // width from 4 to 6.
      std::size_t type = 4, sequence = 8, employee = 8, loan = 4, concept_code = 7, amount = 18;
      for (const EntryRow& r : rows) {
        type = std::max(type, DisplayWidth(r.type));
        sequence = std::max(sequence, std::to_string(r.sequence).size());
        employee = std::max(employee, DisplayWidth(r.employee));
        loan = std::max(loan, DisplayWidth(r.loan));
        concept_code = std::max(concept_code, DisplayWidth(r.concept_code));
        // Measured with RealToText because the table prints amounts with it; CSV and JSON use
        // NumberText.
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
  // Reached only by a format value outside the three cases above.
  return Status::Ok();
}

}  // namespace tolvs::payroll
