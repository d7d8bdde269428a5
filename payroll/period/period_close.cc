/*
 * Carries a run period's TAB_N entries into the loans and can take that back. ClosePeriod works in
 * one write transaction: for each payroll type it checks the order of periods, has ApplyClose
 * write the new values through Changer, and has RecordClose store the old and new values in CIE
 * and CIE_VAL. ReopenPeriod walks those records backwards, refuses if a value is no longer what
 * the close left, and writes the old ones back. CheckNotClosed holds runs to the same order of
 * periods. An error or a dry run returns before the commit.
 */
#include "payroll/period/period_close.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The values a close changes, each with the statements that read and write it; a reopen restores only
// these, whatever CIE_VAL names.
struct Target {
  const char* table;
  const char* column;
  const char* select;
  const char* update;  // the new value first, then the key
  bool by_concept;     // keyed by loan and concept (SLD), else by loan
};

// The placeholders must follow the order of KeyOf: loan, then concept. ApplyClose looks up all
// four pairs and dereferences the results, so a renamed or removed one must change there too; a
// removed one would also make ReopenPeriod refuse closes already recorded with it.
constexpr Target kTargets[] = {
    {"SLD", "SALDO", "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
     "UPDATE SLD SET SALDO = ? WHERE N_PRESTAMO = ? AND CONCEPTO = ?", true},
    {"MSP", "TRANSCURRIDO", "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = ?",
     "UPDATE MSP SET TRANSCURRIDO = ? WHERE N_PRESTAMO = ?", false},
    {"MSP", "F_ULT_INT", "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = ?",
     "UPDATE MSP SET F_ULT_INT = ? WHERE N_PRESTAMO = ?", false},
    {"MAM", "GEN_CUOTA", "SELECT GEN_CUOTA FROM MAM WHERE N_PRESTAMO = ?",
     "UPDATE MAM SET GEN_CUOTA = ? WHERE N_PRESTAMO = ?", false},
};

// Null for a pair not listed, which ReopenPeriod turns into a refusal. The pointer is into
// kTargets and stays valid for the whole run of the program.
const Target* FindTarget(std::string_view table, std::string_view column) {
  for (const Target& t : kTargets) {
    if (table == t.table && column == t.column) return &t;
  }
  return nullptr;
}

std::vector<Value> KeyOf(const Target& target, const std::string& loan, const std::string& concept_code) {
  if (target.by_concept) return {Value::Of(loan), Value::Of(concept_code)};
  return {Value::Of(loan)};
}

// A value as CIE_VAL keeps it: reals in the shortest text that reads back as the same double; NULL stays
// NULL.
Value StoredText(const Value& v) { return v.is_null() ? Value::Null() : Value::Of(v.AsText()); }

// A CIE_VAL text bound back as a value of `table`.`column`'s kind.
Status FromStoredText(const Value& text, std::string_view table, std::string_view column, Value* out) {
  if (text.is_null()) {
    *out = Value::Null();
    return Status::Ok();
  }
  const std::string s = text.AsText();
  // The pair must be one the schema describes; ReopenPeriod has already found it in kTargets when
  // it calls this.
  const ColumnSpec* described = PayrollTable(table).Find(column);
  if (described->kind == ColumnKind::Real) {
    double d = 0;
    // from_chars stops at the first character it cannot use, so the end is checked as well: 12.5x
    // would otherwise read as 12.5. Empty text is refused too.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      return Status::Error(std::string(table) + "." + std::string(column) + ": " + QuotedForMessage(s) +
                           " is not a number");
    *out = Value::Of(d);
  } else if (described->kind == ColumnKind::Integer) {
    int64_t i = 0;
    // Text such as 3.0 stops at the point and is refused, not cut to 3.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), i);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      return Status::Error(std::string(table) + "." + std::string(column) + ": " + QuotedForMessage(s) +
                           " is not a whole number");
    *out = Value::Of(i);
  } else {
    *out = Value::Of(s);
  }
  return Status::Ok();
}

std::vector<Value> PeriodKey(const std::string& type, int year, int month) {
  return {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month})};
}

std::string TypePeriod(const std::string& type, int year, int month) {
  return "payroll type " + QuotedForMessage(type) + ", period " + PeriodName(year, month);
}

// The stored code as an entry carries it: its first 4 bytes, trailing spaces aside.
std::string AsPosted(const Value& stored) {
  const std::string text = stored.AsText();
  const std::string_view trimmed = RTrim(text);
  // Trimmed again after the cut: AB, two spaces and CD is cut to AB and two spaces, then becomes
  // AB. ReadEntries trims TAB_N.CONCEPTO as well, so the two compare equal.
  return std::string(RTrim(trimmed.substr(0, std::min(trimmed.size(), kPostedCodeBytes))));
}

std::string ListOfLoans(const std::vector<std::string>& loans) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(loans.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + QuotedForMessage(loans[i]);
  if (loans.size() > shown) out += " and " + std::to_string(loans.size() - shown) + " more";
  return out;
}

// A number column's value as a number: NULL reads as 0, text that is not a number is refused.
Status NumberOf(const Value& v, const std::string& what, double* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
  } else if (v.kind == Value::Kind::Integer) {
    *out = static_cast<double>(v.integer);
  } else if (v.is_null()) {
    *out = 0;
  } else {
    // Reached even by text that looks like a number, since only the value's kind is tested; `what`
    // names the place for the message.
    return Status::Error(what + " holds " + QuotedForMessage(v.text) + ", which is not a number");
  }
  return Status::Ok();
}

// Takes a real only if it survives the trip through int64_t: 3.0 gives 3, while 2.5 becomes 2,
// differs and is refused. NULL reads as 0, as in NumberOf.
Status WholeNumberOf(const Value& v, const std::string& what, int64_t* out) {
  if (v.kind == Value::Kind::Integer) {
    *out = v.integer;
  } else if (v.is_null()) {
    *out = 0;
  } else if (v.kind == Value::Kind::Real && v.real == static_cast<double>(static_cast<int64_t>(v.real))) {
    *out = static_cast<int64_t>(v.real);
  } else {
    return Status::Error(what + " holds " + QuotedForMessage(v.AsText()) + ", which is not a whole number");
  }
  return Status::Ok();
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

struct Entry {
  std::string concept_code;  // as posted, trailing spaces aside
  double amount = 0;
};

// The class's concept codes in two forms: entries are matched by the posted codes, the SLD row by
// the stored one. Stored CAPIT is posted as CAPI, so one cannot stand in for the other.
struct ClassCodes {
  bool found = false;
  std::string capital_stored;  // CMP.CPTO_K as stored, trailing spaces aside: the key of SLD
  std::string capital, interest, insurance, late;  // as posted
};

// A class without a row is no error here: found comes back false and ApplyClose refuses it later,
// with the loans concerned.
Status ReadClassCodes(Database& db, const std::string& code, ClassCodes* out) {
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT CPTO_K, CPTO_I, CPTO_S, CPTO_IM FROM CMP WHERE CLASE_PRE = ?",
                                 {Value::Of(code)}, &out->found, &row));
  if (!out->found) return Status::Ok();
  out->capital_stored = std::string(RTrim(row[0].AsText()));
  out->capital = AsPosted(row[0]);
  out->interest = AsPosted(row[1]);
  out->insurance = AsPosted(row[2]);
  out->late = AsPosted(row[3]);
  return Status::Ok();
}

// The code of the class that the capital or interest code cannot be told apart from, or "".
std::string Clash(const ClassCodes& c) {
  const std::pair<const char*, const std::string*> codes[] = {{"CMP.CPTO_K", &c.capital},
                                                              {"CMP.CPTO_I", &c.interest},
                                                              {"CMP.CPTO_S", &c.insurance},
                                                              {"CMP.CPTO_IM", &c.late}};
  // Only capital and interest entries drive the close, so only pairs with one of these matter;
  // insurance and late interest may share a code. CAP1A and CAP1B would clash, both posted as
  // CAP1.
  for (int i = 0; i < 2; ++i) {
    // A blank code matches no entry in ApplyClose, so it cannot clash.
    if (codes[i].second->empty()) continue;
    for (int j = i + 1; j < 4; ++j) {
      if (*codes[i].second == *codes[j].second) {
        return std::string(codes[i].first) + " and " + codes[j].first + " are both posted as '" +
               *codes[i].second + "'";
      }
    }
  }
  return "";
}

struct LoanFacts {
  std::string loan;
  std::string class_code;
  std::vector<Entry> entries;
  // Kept as read, not as numbers, so that a NULL is recorded and later restored as NULL.
  Value amortization, elapsed, last_interest;
  bool has_request = false;  // MAM has a row
  Value request;             // MAM.GEN_CUOTA
};

// The loans with entries in the type's period, in one statement each for MSP with MAM and for SLD.
const char kPeriodLoans[] = "(SELECT N_PRESTAMO FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?)";

// The single way a loan value is written, by a close and by a reopen alike, so that the result's
// changes list every such update. It holds the database and the result without owning them; both
// must outlive it.
class Changer {
 public:
  Changer(Database& db, TypeClose* result) : db_(db), result_(result) {}

  Status Set(const Target& target, const std::string& loan, const std::string& concept_code,
             const Value& before, const Value& after) {
    std::vector<Value> params = {after};
    for (Value& v : KeyOf(target, loan, concept_code)) params.push_back(std::move(v));
    TOLVS_RETURN_IF_ERROR(db_.Execute(target.update, params));
    // Recorded only after the update succeeded. The order here becomes SECUENCIA in RecordClose.
    result_->changes.push_back({target.table, loan, concept_code, target.column, before, after});
    return Status::Ok();
  }

 private:
  Database& db_;
  TypeClose* result_;
};

// The NUL keeps the parts apart: loan 1 with concept 23 and loan 12 with concept 3 would otherwise
// both give 123.
std::string BalanceKey(const std::string& loan, const std::string& concept_code) {
  return loan + std::string(1, '\0') + concept_code;
}

// The rows of `sql`, each under its first `key_columns` columns (joined as BalanceKey does), with the
// columns after them.
Status ReadByLoan(Database& db, const std::string& sql, const std::vector<Value>& params, int key_columns,
                  std::map<std::string, std::vector<Value>>* out) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    std::string key = rows->Get(0).AsText();
    if (key_columns == 2) key = BalanceKey(key, rows->Get(1).AsText());
    // A second row under the same key appends its columns after the first's, so positions from 0
    // still read the first row. A key without rows is absent from the map, which is how ApplyClose
    // detects a missing row.
    std::vector<Value>& values = (*out)[key];
    for (int i = key_columns; i < rows->ColumnCount(); ++i) values.push_back(rows->Get(i));
  }
}

Status ReadEntries(Database& db, const std::string& type, int year, int month, std::vector<LoanFacts>* loans,
                   long* entries) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? "
               "ORDER BY N_PRESTAMO, SECUENCIA",
               PeriodKey(type, year, month), &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    ++*entries;
    const std::string loan = rows->Get(0).AsText();
    // The query sorts by loan, so a loan's entries are adjacent and comparing with the last one is
    // enough to group them.
    if (loans->empty() || loans->back().loan != loan) loans->emplace_back().loan = loan;
    double amount = 0;
    TOLVS_RETURN_IF_ERROR(
        NumberOf(rows->Get(2), "loan " + QuotedForMessage(loan) + ": TAB_N.VALOR", &amount));
    // Trailing spaces go so that the code compares equal to the output of AsPosted.
    loans->back().entries.push_back({std::string(RTrim(rows->Get(1).AsText())), amount});
  }
}

Status ClosedAt(Database& db, const std::string& type, int year, int month, std::optional<std::string>* at) {
  at->reset();
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                 PeriodKey(type, year, month), &found, &row));
  if (found) *at = row[0].AsText();
  return Status::Ok();
}

// False means either that CIE does not exist or that the lookup failed; the caller must read
// status to tell them apart.
bool HasCloseTables(Database& db, Status* status) {
  std::vector<std::string> columns;
  *status = db.TableColumns("CIE", &columns);
  return status->ok() && !columns.empty();
}

// Refuses a close of the period while an earlier run period of the type is open or a later one closed.
Status CheckCloseOrder(Database& db, const std::string& type, int year, int month) {
  // The year is bound twice for the comparison by year, then month: month 12 of the year before is
  // earlier than month 1, though 12 is greater. The three queries below share these parameters.
  const std::vector<Value> params = {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{year}),
                                     Value::Of(int64_t{month})};
  bool found = false;
  std::vector<Value> row;
  // Oldest first, so the message names the period to begin with when several are open.
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db,
               "SELECT ANO, MES FROM TAB_N WHERE TIPO_NOMINA = ? AND (ANO < ? OR (ANO = ? AND MES < ?)) AND "
               "NOT EXISTS "
               "(SELECT 1 FROM CIE WHERE CIE.TIPO_NOMINA = TAB_N.TIPO_NOMINA AND CIE.ANO = TAB_N.ANO AND "
               "CIE.MES = TAB_N.MES) ORDER BY ANO, MES LIMIT 1",
               params, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the earlier period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " was run and is still open; close it first");
  }
  // Closing behind a closed period would change loans that its close has already moved on.
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT ANO, MES, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND (ANO > ? OR "
                                 "(ANO = ? AND MES > ?)) ORDER BY ANO, MES LIMIT 1",
                                 params, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the later period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " is already closed (at " + row[2].AsText() + ")");
  }
  // A later period run before this close was computed from the loans as they were before it: its interest
  // would count this period's days again, and its capital start from the old balance.
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT ANO, MES FROM TAB_N WHERE TIPO_NOMINA = ? AND (ANO > ? OR "
                                 "(ANO = ? AND MES > ?)) ORDER BY ANO, MES LIMIT 1",
                                 params, &found, &row));
  if (found) {
    const int later_year = static_cast<int>(row[0].integer), later_month = static_cast<int>(row[1].integer);
    return Status::Error(
        TypePeriod(type, year, month) + ": the later period " + PeriodName(later_year, later_month) +
        " already has entries, computed from the loans as they were before this close; closed "
        "now, they would charge this period's interest again. Remove them (DELETE FROM TAB_N "
        "WHERE TIPO_NOMINA = '" +
        type + "' AND ANO = " + std::to_string(later_year) + " AND MES = " + std::to_string(later_month) +
        "), close this period, then run " + PeriodName(later_year, later_month) + " again");
  }
  return Status::Ok();
}

// Closes are undone latest first. If one close took a balance from 100 to 90 and the next from 90
// to 80, undoing the first now would find 80 where it left 90.
Status LaterClosed(Database& db, const std::string& type, int year, int month) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(
      db,
      "SELECT ANO, MES, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND (ANO > ? OR "
      "(ANO = ? AND MES > ?)) ORDER BY ANO, MES DESC LIMIT 1",
      {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{year}), Value::Of(int64_t{month})},
      &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the later period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " is closed (at " + row[2].AsText() + "); reopen it first");
  }
  return Status::Ok();
}

Status RecordClose(Database& db, int year, int month, const TypeClose& close) {
  TOLVS_RETURN_IF_ERROR(db.Execute(
      "INSERT INTO CIE (TIPO_NOMINA, ANO, MES, F_CIERRE, PRESTAMOS, ENTRADAS, "
      "CAPITAL) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {Value::Of(close.type), Value::Of(int64_t{year}), Value::Of(int64_t{month}), Value::Of(close.closed_at),
       Value::Of(int64_t{close.loans}), Value::Of(int64_t{close.entries}), Value::Of(close.capital)}));
  // Many rows a statement: a round trip per change would be most of a close's time on a server.
  constexpr std::size_t kRowsPerStatement = 50;
  const std::string insert =
      "INSERT INTO CIE_VAL (TIPO_NOMINA, ANO, MES, SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, "
      "DESPUES) VALUES ";
  std::vector<Value> params;
  std::string sql;
  // With 120 changes the statements carry 50, 50 and 20 rows; ten values a row make at most 500
  // parameters. With no changes the loop does nothing and the period has its CIE row alone.
  for (std::size_t i = 0; i < close.changes.size(); ++i) {
    const ClosedValue& c = close.changes[i];
    sql += sql.empty() ? insert : ", ";
    sql += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The order of the columns in `insert` is kept here. SECUENCIA counts from 1 in the order of
    // the writes, and ANTES and DESPUES are text so that one column can hold values of each kind
    // in kTargets.
    for (Value& v : std::vector<Value>{Value::Of(close.type), Value::Of(int64_t{year}),
                                       Value::Of(int64_t{month}), Value::Of(static_cast<int64_t>(i + 1)),
                                       Value::Of(c.table), Value::Of(c.loan), Value::Of(c.concept_code),
                                       Value::Of(c.column), StoredText(c.before), StoredText(c.after)})
      params.push_back(std::move(v));
    // The second test sends the last, shorter batch; at 100 changes both hold at once and the
    // batch is still sent once.
    if ((i + 1) % kRowsPerStatement == 0 || i + 1 == close.changes.size()) {
      TOLVS_RETURN_IF_ERROR(db.Execute(sql, params));
      sql.clear();
      params.clear();
    }
  }
  return Status::Ok();
}

// Taken from the entries and not from TNM, so a type that was not run is left out instead of
// failing in ApplyClose.
Status TypesWithEntries(Database& db, int year, int month, std::vector<std::string>* types) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT DISTINCT TIPO_NOMINA FROM TAB_N WHERE ANO = ? AND MES = ? ORDER BY TIPO_NOMINA",
               {Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    types->push_back(rows->Get(0).AsText());
  }
}

}  // namespace

// Runs inside the caller's transaction and commits nothing. The checks on classes and types come
// before the first write, but a missing balance or a bad number can still fail halfway, so on an
// error the caller must roll back.
Status ApplyClose(Database& db, const std::string& type, int year, int month, TypeClose* result) {
  result->type = type;
  const std::string where = TypePeriod(type, year, month);
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                 PeriodKey(type, year, month), &found, &row));
  if (!found || row[0].is_null() || row[0].AsText().empty())
    return Status::Error(where + ": CPR has no last day F_FIN for the period");
  // Copied because row is used again for each loan below.
  const Value last_day = row[0];

  std::vector<LoanFacts> loans;
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, type, year, month, &loans, &result->entries));
  if (loans.empty()) return Status::Error(where + " has no entries; run the period before closing it");

  // Every loan's row and class first, so that a refusal names every loan it concerns.
  std::map<std::string, ClassCodes> classes;
  std::map<std::string, std::vector<std::string>> loans_of_class;
  std::vector<std::string> unknown;
  std::map<std::string, std::vector<Value>> msp_rows;
  // One query for all loans of the period instead of one a loan. The LEFT JOIN keeps loans that
  // MAM lacks.
  TOLVS_RETURN_IF_ERROR(
      ReadByLoan(db,
                 "SELECT MSP.N_PRESTAMO, MSP.CLASE_PRE, MSP.TIPO_NOMINA, MSP.AMORTIZACION, "
                 "MSP.TRANSCURRIDO, MSP.F_ULT_INT, MAM.N_PRESTAMO, MAM.GEN_CUOTA FROM MSP LEFT "
                 "JOIN MAM ON MAM.N_PRESTAMO = MSP.N_PRESTAMO WHERE MSP.N_PRESTAMO IN " +
                     std::string(kPeriodLoans),
                 PeriodKey(type, year, month), 1, &msp_rows));
  std::map<std::string, std::vector<Value>> balances;  // by loan and concept
  TOLVS_RETURN_IF_ERROR(ReadByLoan(
      db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO IN " + std::string(kPeriodLoans),
      PeriodKey(type, year, month), 2, &balances));
  for (LoanFacts& loan : loans) {
    const auto msp = msp_rows.find(loan.loan);
    if (msp == msp_rows.end()) {
      unknown.push_back(loan.loan);
      continue;
    }
    // By position after the key: 0 CLASE_PRE, 1 TIPO_NOMINA, 2 AMORTIZACION, 3 TRANSCURRIDO, 4
    // F_ULT_INT, 5 MAM.N_PRESTAMO, 6 GEN_CUOTA. A change to the query's columns must be followed
    // here.
    row = msp->second;
    loan.last_interest = row[4];
    // The joined key is NULL just when MAM has no row, which tells that case from a row whose
    // GEN_CUOTA is NULL.
    loan.has_request = !row[5].is_null();
    loan.request = row[6];
    // The loan is now under another payroll type than its entries, so they are no longer this
    // type's to apply.
    if (RTrim(row[1].AsText()) != type) {
      return Status::Error(where + ": loan " + QuotedForMessage(loan.loan) +
                           " has entries of the period but is " + "now of payroll type " +
                           QuotedForMessage(RTrim(row[1].AsText())) + "; run the period again");
    }
    loan.class_code = std::string(RTrim(row[0].AsText()));
    loan.amortization = row[2];
    loan.elapsed = row[3];
    loans_of_class[loan.class_code].push_back(loan.loan);
    if (classes.count(loan.class_code) == 0)
      TOLVS_RETURN_IF_ERROR(ReadClassCodes(db, loan.class_code, &classes[loan.class_code]));
  }
  if (!unknown.empty()) {
    return Status::Error(where + ": loans with entries have no row in MSP: " + ListOfLoans(unknown));
  }
  for (const auto& [code, codes] : classes) {
    if (!codes.found) {
      return Status::Error(where + ": loan class " + QuotedForMessage(code) +
                           " has no row in CMP; its loans " + ListOfLoans(loans_of_class[code]));
    }
    const std::string clash = Clash(codes);
    if (!clash.empty()) {
      return Status::Error(where + ": loan class " + QuotedForMessage(code) + ": " + clash +
                           ", so the close cannot tell their entries apart; its loans with entries: " +
                           ListOfLoans(loans_of_class[code]));
    }
  }

  Changer change(db, result);
  const Target& balance = *FindTarget("SLD", "SALDO");
  const Target& elapsed = *FindTarget("MSP", "TRANSCURRIDO");
  const Target& last_interest = *FindTarget("MSP", "F_ULT_INT");
  const Target& request = *FindTarget("MAM", "GEN_CUOTA");
  for (const LoanFacts& loan : loans) {
    ++result->loans;
    const ClassCodes& codes = classes[loan.class_code];
    const std::string name = "loan " + QuotedForMessage(loan.loan);
    bool has_capital = false, has_interest = false;
    double capital = 0;
    for (const Entry& e : loan.entries) {
      // A blank code is skipped, or an entry without a concept would match a class that has no
      // such code. Several capital entries add up: 60 and 40 make 100. For interest only the
      // presence of an entry counts, not its amount.
      if (!codes.capital.empty() && e.concept_code == codes.capital) {
        has_capital = true;
        capital += e.amount;
      } else if (!codes.interest.empty() && e.concept_code == codes.interest) {
        has_interest = true;
      }
    }
    // Tested by presence, so a capital entry of 0 still advances TRANSCURRIDO.
    if (has_capital) {
      // Looked up by the stored code, since SLD is not keyed by the posted one.
      const auto saldo_row = balances.find(BalanceKey(loan.loan, codes.capital_stored));
      if (saldo_row == balances.end()) {
        return Status::Error(where + ": " + name +
                             " has a capital entry but no balance in SLD under concept " +
                             QuotedForMessage(codes.capital_stored));
      }
      double saldo = 0;
      const Value& before = saldo_row->second[0];
      TOLVS_RETURN_IF_ERROR(NumberOf(before, where + ": " + name + ": SLD.SALDO", &saldo));
      // A balance of 1000 with capital entries of 60 and 40 becomes 900; a NULL balance counts as
      // 0. The old value is recorded as read.
      TOLVS_RETURN_IF_ERROR(
          change.Set(balance, loan.loan, codes.capital_stored, before, Value::Of(saldo - capital)));
      int64_t months_run = 0, step = 0;
      TOLVS_RETURN_IF_ERROR(
          WholeNumberOf(loan.elapsed, where + ": " + name + ": MSP.TRANSCURRIDO", &months_run));
      TOLVS_RETURN_IF_ERROR(
          WholeNumberOf(loan.amortization, where + ": " + name + ": MSP.AMORTIZACION", &step));
      // With TRANSCURRIDO 5 and AMORTIZACION 1 the new value is 6; NULL in either counts as 0.
      TOLVS_RETURN_IF_ERROR(change.Set(elapsed, loan.loan, "", loan.elapsed, Value::Of(months_run + step)));
      ++result->capital_loans;
      result->capital += capital;
    }
    // Interest is taken as charged up to the period's last day, F_FIN, which becomes F_ULT_INT
    // whatever it held before.
    if (has_interest) {
      TOLVS_RETURN_IF_ERROR(change.Set(last_interest, loan.loan, "", loan.last_interest, last_day));
      ++result->interest_moved;
    }
    // Outside both tests above: a loan with any entry in the period has its G cleared, even
    // without capital or interest. Other values of GEN_CUOTA stay.
    if (loan.has_request && !loan.request.is_null() && EqualsFolded(loan.request.AsText(), "G")) {
      TOLVS_RETURN_IF_ERROR(change.Set(request, loan.loan, "", loan.request, Value::Null()));
      ++result->requests_cleared;
    }
  }
  return Status::Ok();
}

Status CheckNotClosed(Database& db, const std::string& type, int year, int month) {
  Status s;
  // Without CIE nothing was ever closed: s is then OK and the run is allowed; a failed lookup is
  // returned as its error.
  if (!HasCloseTables(db, &s)) return s;
  std::optional<std::string> at;
  TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, year, month, &at));
  if (at) {
    return Status::Error(TypePeriod(type, year, month) + " was closed at " + *at +
                         "; a closed period is not run again (tolvs reopen undoes the close)");
  }
  // Once a type's periods are closed, they are run and closed in order: a period before a closed one would be
  // computed from loans its close has moved on, and one after an open run period from loans not yet moved.
  const std::vector<Value> params = {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{year}),
                                     Value::Of(int64_t{month})};
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT ANO, MES, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND (ANO > ? OR "
                                 "(ANO = ? AND MES > ?)) ORDER BY ANO, MES LIMIT 1",
                                 params, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, year, month) + ": the later period " +
                         PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) +
                         " is closed (at " + row[2].AsText() +
                         "); a period before a closed one is not run (tolvs reopen undoes the close)");
  }
  // The order is enforced only from a type's first close on; reopening all its closes removes the
  // rows and lifts the rule again.
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT 1 FROM CIE WHERE TIPO_NOMINA = ? LIMIT 1", {Value::Of(type)}, &found, &row));
  if (!found) return Status::Ok();  // the type's periods have never been closed: runs go as they always did
  // Latest first, unlike in CheckCloseOrder: with months 1 and 2 open, this names 2, and a close
  // of 2 then asks for 1.
  TOLVS_RETURN_IF_ERROR(QueryRow(
      db,
      "SELECT ANO, MES FROM TAB_N WHERE TIPO_NOMINA = ? AND (ANO < ? OR (ANO = ? AND MES < ?)) AND "
      "NOT EXISTS (SELECT 1 FROM CIE WHERE CIE.TIPO_NOMINA = TAB_N.TIPO_NOMINA AND CIE.ANO = TAB_N.ANO "
      "AND CIE.MES = TAB_N.MES) ORDER BY ANO DESC, MES DESC LIMIT 1",
      params, &found, &row));
  if (found) {
    const std::string earlier =
        PeriodName(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer));
    return Status::Error(
        TypePeriod(type, year, month) + ": the earlier period " + earlier +
        " was run and is still open; close it first (tolvs close), so that this period starts "
        "from the loans as its close leaves them");
  }
  return Status::Ok();
}

// Closes one type, or every type with entries if request.type is empty, all or none: the first
// refusal ends the request before Commit. result may then hold types that were not closed.
Status ClosePeriod(Database& db, const CloseRequest& request, CloseResult* result) {
  *result = CloseResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  // Begun before the checks, so that they and the writes they allow belong to one transaction.
  TOLVS_RETURN_IF_ERROR(transaction.BeginWrite());
  // Needed before ClosedAt and CheckCloseOrder, which read CIE.
  TOLVS_RETURN_IF_ERROR(CreateCloseTables(db));
  std::vector<std::string> types;
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(TypesWithEntries(db, request.year, request.month, &types));
    if (types.empty()) {
      return Status::Error("period " + PeriodName(request.year, request.month) +
                           " has no entries of any payroll type; run it before closing it");
    }
  } else {
    bool known = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db, "SELECT 1 FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(request.type)}, &known, &row));
    if (!known) {
      return Status::Error("unknown payroll type " + QuotedForMessage(request.type) +
                           ": it has no row in TNM");
    }
    types.push_back(request.type);
  }
  // Taken once, so that all types of the request carry the same F_CIERRE.
  const std::string now = UtcNow();
  for (const std::string& type : types) {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, request.year, request.month, &at));
    if (at) {
      return Status::Error(TypePeriod(type, request.year, request.month) + " is already closed (at " + *at +
                           "); a period is closed once");
    }
    TOLVS_RETURN_IF_ERROR(CheckCloseOrder(db, type, request.year, request.month));
    TypeClose& close = result->types.emplace_back();
    close.closed_at = now;
    // RecordClose stores the changes and totals that ApplyClose leaves in `close`, so it must come
    // second.
    TOLVS_RETURN_IF_ERROR(ApplyClose(db, type, request.year, request.month, &close));
    TOLVS_RETURN_IF_ERROR(RecordClose(db, request.year, request.month, close));
  }
  if (request.dry_run) return Status::Ok();  // the guard rolls back
  TOLVS_RETURN_IF_ERROR(db.CheckInPlace());
  return transaction.Commit().Context("committing the close");
}

// Undoes the close of one type, or of each type closed in the period if request.type is empty, in
// one transaction: a single value that cannot be restored stops the whole reopen.
Status ReopenPeriod(Database& db, const CloseRequest& request, CloseResult* result) {
  *result = CloseResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  const std::string period = PeriodName(request.year, request.month);
  const std::string not_closed =
      request.type.empty() ? "period " + period + " is not closed for any payroll type"
                           : TypePeriod(request.type, request.year, request.month) + " is not closed";
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWrite());
  Status s;
  // No CIE table means no close to undo; a failed lookup keeps its own error.
  if (!HasCloseTables(db, &s)) return s.ok() ? Status::Error(not_closed) : s;

  std::vector<std::string> types;
  std::unique_ptr<Cursor> rows;
  bool has_row = false;
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT TIPO_NOMINA FROM CIE WHERE ANO = ? AND MES = ? ORDER BY TIPO_NOMINA",
                 {Value::Of(int64_t{request.year}), Value::Of(int64_t{request.month})}, &rows));
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      types.push_back(rows->Get(0).AsText());
    }
  } else {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, request.type, request.year, request.month, &at));
    if (at) types.push_back(request.type);
  }
  if (types.empty()) return Status::Error(not_closed);

  for (const std::string& type : types) {
    const std::string where = TypePeriod(type, request.year, request.month);
    TOLVS_RETURN_IF_ERROR(LaterClosed(db, type, request.year, request.month));
    TypeClose& reopen = result->types.emplace_back();
    reopen.type = type;
    std::vector<Value> row;
    bool found = false;
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db,
                 "SELECT F_CIERRE, PRESTAMOS, ENTRADAS, CAPITAL FROM CIE WHERE TIPO_NOMINA = ? "
                 "AND ANO = ? AND MES = ?",
                 PeriodKey(type, request.year, request.month), &found, &row));
    reopen.closed_at = row[0].AsText();
    reopen.loans = row[1].integer;
    reopen.entries = row[2].integer;
    // A whole CAPITAL may come back as an Integer, so both kinds are read.
    reopen.capital = row[3].kind == Value::Kind::Real ? row[3].real : static_cast<double>(row[3].integer);

    struct Stored {
      int64_t sequence;
      std::string table, loan, concept_code, column;
      Value before, after;
    };
    // All read before the first update, so that no cursor is open on CIE_VAL while the values and
    // then these rows are changed.
    std::vector<Stored> stored;
    // Last change first, so that a value changed twice would end at its oldest ANTES.
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES FROM CIE_VAL WHERE "
                 "TIPO_NOMINA = ? AND ANO = ? AND MES = ? ORDER BY SECUENCIA DESC",
                 PeriodKey(type, request.year, request.month), &rows));
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      stored.push_back({rows->Get(0).integer, rows->Get(1).AsText(), rows->Get(2).AsText(),
                        rows->Get(3).AsText(), rows->Get(4).AsText(), rows->Get(5), rows->Get(6)});
    }
    rows.reset();
    // The restorations are reported as changes too: before is the value found now, after the one
    // put back.
    Changer change(db, &reopen);
    for (const Stored& c : stored) {
      const std::string what =
          where + ": change " + std::to_string(c.sequence) + " of the close, " + c.table + "." + c.column +
          " of loan " + QuotedForMessage(c.loan) +
          (c.concept_code.empty() ? "" : " under concept " + QuotedForMessage(c.concept_code));
      // Statements come from kTargets alone; names read from CIE_VAL are never put into SQL.
      const Target* target = FindTarget(c.table, c.column);
      if (target == nullptr)
        return Status::Error(what + ": a close changes no such value; nothing was restored");
      TOLVS_RETURN_IF_ERROR(
          QueryRow(db, target->select, KeyOf(*target, c.loan, c.concept_code), &found, &row));
      if (!found) return Status::Error(what + ": the row is gone; nothing was restored");
      const Value now = StoredText(row[0]);
      // Both sides are in the text form of StoredText, so the same double gives the same text.
      // NULL is tested apart so that it cannot pass for empty text. A balance left at 900 and
      // since edited to 850 is refused, or the reopen would overwrite that edit.
      if (now.is_null() != c.after.is_null() || now.AsText() != c.after.AsText()) {
        return Status::Error(what + ": holds " + (now.is_null() ? "NULL" : QuotedForMessage(now.AsText())) +
                             ", not " + (c.after.is_null() ? "NULL" : QuotedForMessage(c.after.AsText())) +
                             " as the close left it; nothing was restored");
      }
      Value before;
      // Back from text to the column's kind, so that SALDO is written as a number.
      TOLVS_RETURN_IF_ERROR(FromStoredText(c.before, c.table, c.column, &before).Context(what));
      TOLVS_RETURN_IF_ERROR(change.Set(*target, c.loan, c.concept_code, row[0], before));
    }
    // With these rows gone the period counts as open again and can be run or closed anew.
    TOLVS_RETURN_IF_ERROR(db.Execute("DELETE FROM CIE_VAL WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                     PeriodKey(type, request.year, request.month)));
    TOLVS_RETURN_IF_ERROR(db.Execute("DELETE FROM CIE WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                     PeriodKey(type, request.year, request.month)));
  }
  if (request.dry_run) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(db.CheckInPlace());
  return transaction.Commit().Context("committing the reopen");
}

}  // namespace tolvs::payroll
