/*
 * Turns what a run saw of its loans into insertable column values, and reads it back for a payroll
 * type's period. On the way out, a binder takes the column list from the schema and pairs each
 * column with a function that views one field of a row. On the way back, the whole-period query
 * and the query for named loans differ only in their SQL. Both run through one cursor loop that
 * finds columns by name, refuses amounts that are not numbers and files the rows by loan number.
 */
#include "payroll/period/run_seen.h"

#include <memory>
#include <stdexcept>
#include <string_view>

#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"

namespace tolvs::payroll {
namespace {

ValueView TextView(const std::string& text) { return {Value::Kind::Text, 0, 0, text}; }
ValueView RealView(double v) { return {Value::Kind::Real, 0, v, {}}; }
ValueView IntegerView(int64_t v) { return {Value::Kind::Integer, v, 0, {}}; }

// A plain function pointer is enough because the lambdas below capture nothing, which also lets
// the table be constexpr.
struct ColumnView {
  const char* column;
  ValueView (*view)(const RunSeenRow&);
};

// Each column's value; the balance and its concept are NULL when SLD had no row under the class's capital
// concept.
constexpr ColumnView kViews[] = {
    {"TIPO_NOMINA", [](const RunSeenRow& r) { return TextView(r.type); }},
    {"ANO", [](const RunSeenRow& r) { return IntegerView(r.year); }},
    {"MES", [](const RunSeenRow& r) { return IntegerView(r.month); }},
    {"PERIODO", [](const RunSeenRow& r) { return IntegerView(r.period); }},
    {"N_PRESTAMO", [](const RunSeenRow& r) { return TextView(r.loan); }},
    {"CLASE_PRE", [](const RunSeenRow& r) { return TextView(r.seen.class_code); }},
    {"CONCEPTO",
     [](const RunSeenRow& r) { return r.seen.has_balance ? TextView(r.seen.balance_concept) : ValueView(); }},
    {"SALDO",
     [](const RunSeenRow& r) { return r.seen.has_balance ? RealView(r.seen.balance) : ValueView(); }},
    {"F_INI", [](const RunSeenRow& r) { return TextView(r.first_day); }},
    {"F_FIN", [](const RunSeenRow& r) { return TextView(r.last_day); }},
    {"CUOTA", [](const RunSeenRow& r) { return RealView(r.seen.installment); }},
};

// Column names are trimmed and upper-cased before comparing, since PostgreSQL reports unquoted
// names in lower case; `name` must therefore be given in upper case.
int ColumnNamed(const Cursor& rows, std::string_view name) {
  for (int i = 0; i < rows.ColumnCount(); ++i) {
    if (UpperTrimmed(rows.ColumnName(i)) == name) return i;
  }
  return -1;
}

// Integers are widened, so a whole amount that comes back as 250 reads as 250.0. Text and NULL are
// refused, and *out then keeps its value.
Status RealOf(const ValueView& v, const std::string& what, double* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
  } else if (v.kind == Value::Kind::Integer) {
    *out = static_cast<double>(v.integer);
  } else {
    return Status::Error(what + " holds " + (v.is_null() ? "NULL" : QuotedForMessage(v.AsText())) +
                         ", which is not a number");
  }
  return Status::Ok();
}

}  // namespace

// Matching by name makes the order of kViews irrelevant: columns_ and views_ both follow the
// schema, position by position. A schema column without a view throws here, before a row is bound.
RunSeenBinder::RunSeenBinder() {
  for (const ColumnSpec& c : PayrollTable(kRunSeenTable).columns) {
    const ColumnView* found = nullptr;
    for (const ColumnView& v : kViews) {
      if (std::string_view(v.column) == c.name) found = &v;
    }
    if (found == nullptr) throw std::logic_error(std::string("LIQ_PRE keeps no column ") + c.name);
    columns_.emplace_back(c.name);
    views_.push_back(found->view);
  }
}

// Appends without clearing, so several rows can be laid one after another in the same vector.
void RunSeenBinder::AppendViews(const RunSeenRow& row, std::vector<ValueView>* out) const {
  for (auto view : views_) out->push_back(view(row));
}

Status KeepsRunSeen(Database& db, bool* keeps) {
  std::vector<std::string> columns;
  // A missing table shows as an empty column list, not as an error; a real failure returns here
  // and leaves *keeps unset.
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kRunSeenTable, &columns));
  *keeps = !columns.empty();
  return Status::Ok();
}

namespace {

// The rows `sql` selects of the type's period (`params` its parameters), by loan number.
Status ReadRunSeenRows(Database& db, const std::string& sql, const std::vector<Value>& params,
                       const std::string& type, const PayPeriod& period,
                       std::map<std::string, RunSeenRow>* rows) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  bool has_row = false;
  int loan = -1, class_code = -1, concept_code = -1, balance = -1, first = -1, last = -1, installment = -1;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    // `loan` doubles as the flag that the positions are not known yet. They are looked up at the
    // first row and reused for the rest, and an empty result never needs them.
    if (loan < 0) {
      loan = ColumnNamed(*cursor, "N_PRESTAMO");
      class_code = ColumnNamed(*cursor, "CLASE_PRE");
      concept_code = ColumnNamed(*cursor, "CONCEPTO");
      balance = ColumnNamed(*cursor, "SALDO");
      first = ColumnNamed(*cursor, "F_INI");
      last = ColumnNamed(*cursor, "F_FIN");
      installment = ColumnNamed(*cursor, "CUOTA");
    }
    RunSeenRow row;
    // The key fields come from the arguments the query selected by, not from the row.
    row.type = type;
    row.year = period.year;
    row.month = period.month;
    row.period = period.number;
    row.loan = cursor->View(loan).AsText();
    const std::string what = "loan " + QuotedForMessage(row.loan) + ": " + kRunSeenTable + ".";
    row.seen.class_code = std::string(RTrim(cursor->View(class_code).AsText()));
    // The concept alone decides whether there was a balance. With CONCEPTO NULL, SALDO is not
    // looked at; with a concept present, a NULL SALDO is an error.
    row.seen.has_balance = !cursor->View(concept_code).is_null();
    if (row.seen.has_balance) {
      row.seen.balance_concept = std::string(RTrim(cursor->View(concept_code).AsText()));
      TOLVS_RETURN_IF_ERROR(RealOf(cursor->View(balance), what + "SALDO", &row.seen.balance));
    }
    TOLVS_RETURN_IF_ERROR(RealOf(cursor->View(installment), what + "CUOTA", &row.seen.installment));
    row.first_day = cursor->View(first).AsText();
    row.last_day = cursor->View(last).AsText();
    // The loan number is the key just as the database returned it, untrimmed, unlike the class and
    // concept codes. A second row for the same loan would replace the first.
    std::string key = row.loan;
    (*rows)[key] = std::move(row);
  }
}

}  // namespace

Status ReadRunSeen(Database& db, const std::string& type, const PayPeriod& period,
                   std::map<std::string, RunSeenRow>* rows) {
  // SELECT * is enough because the reader finds each column by name, whatever order the table has
  // them in.
  return ReadRunSeenRows(db, "SELECT * FROM " + std::string(kRunSeenTable) + " WHERE " + PeriodKeyCondition(),
                         PeriodKey(type, period), type, period, rows);
}

Status HasRunSeen(Database& db, const std::string& type, const PayPeriod& period, bool* any) {
  std::vector<Value> row;
  return QueryRow(
      db, "SELECT 1 FROM " + std::string(kRunSeenTable) + " WHERE " + PeriodKeyCondition() + " LIMIT 1",
      PeriodKey(type, period), any, &row);
}

Status ReadRunSeenOf(Database& db, const std::string& type, const PayPeriod& period,
                     const std::vector<std::string>& loans,
                     const std::optional<std::pair<std::string, std::string>>& range,
                     std::map<std::string, RunSeenRow>* rows) {
  // Without this, an empty list would build a VALUES clause with no rows, which is not valid SQL.
  // *rows is left as it was.
  if (loans.empty()) return Status::Ok();
  std::string sql;
  // Placeholders are filled by position, so the parameters must follow the order of the text: here
  // the period key, then the loans.
  std::vector<Value> params = PeriodKey(type, period);
  // Having no text collations marks SQLite here; this branch makes no use of `range`.
  if (db.text_collations() == nullptr) {
    // SQLite looks each loan of an IN list up by the key.
    sql = "SELECT * FROM " + std::string(kRunSeenTable) + " WHERE " + PeriodKeyCondition() +
          " AND N_PRESTAMO IN (";
    // Two loans give "IN (?, ?)" and two parameters after the key's.
    for (std::size_t i = 0; i < loans.size(); ++i) {
      sql += i ? ", ?" : "?";
      params.push_back(Value::Of(loans[i]));
    }
    sql += ")";
  } else {
    // The loans as a table joined to the key. A server's plan made once for the statement scans the key's
    // range, where the range bounds the list, and looks the rows up in the loans hashed: beside an IN list
    // the range would be the plan's index condition and the list a filter comparing each row with every
    // loan in it, and without a bound the plan may scan the period's rows.
    sql = "SELECT l.* FROM " + std::string(kRunSeenTable) + " l JOIN (VALUES ";
    params.clear();  // the loans come first
    for (std::size_t i = 0; i < loans.size(); ++i) {
      sql += i ? ", (?)" : "(?)";
      params.push_back(Value::Of(loans[i]));
    }
    // column1 is the name PostgreSQL gives the first column of an unnamed VALUES list. The key's
    // columns are qualified with l, the alias of the table being read.
    sql += ") AS k ON l.N_PRESTAMO = k.column1 WHERE " + PeriodKeyCondition("l");
    for (Value& v : PeriodKey(type, period)) params.push_back(std::move(v));
    // Both bounds are inclusive and really filter: a range narrower than the list would silently
    // drop loans, so its ends must be the lowest and highest in the database's own ordering.
    if (range) {
      sql += " AND l.N_PRESTAMO >= ? AND l.N_PRESTAMO <= ?";
      params.push_back(Value::Of(range->first));
      params.push_back(Value::Of(range->second));
    }
  }
  return ReadRunSeenRows(db, sql, params, type, period, rows);
}

}  // namespace tolvs::payroll
