// The loan's terms and its past periods, as the statement reads them from MSP, CMP, SLD, TAB_N and the
// close's records.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "host/text.h"
#include "payroll/close/close_records.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_shortfall.h"
#include "payroll/statement/employee_statement.h"

namespace tolvs::payroll {
namespace {

// A stored number: integers and reals as they are, numeric text (NUMERIC columns) read as a number, NULL 0.
double NumberOf(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer:
      return static_cast<double>(v.integer);
    case Value::Kind::Real:
      return v.real;
    case Value::Kind::Text:
      // Reads the leading number and ignores what follows; text with no number gives 0. Text such
      // as "nan" or "inf" gives a value that is not finite, which is why callers test the result.
      return std::strtod(v.text.c_str(), nullptr);
    case Value::Kind::Null:
      break;
  }
  return 0;
}

// A concept code as entries carry it: its first 4 bytes.
std::string Posted(const Value& code) { return code.AsText().substr(0, 4); }

// Runs a query and hands its rows to `take` one by one; the first error, from the query or from
// `take`, stops the reading and is returned. `take` sees the cursor itself, which moves on after
// the call, so it must copy what it keeps.
template <typename Take>
Status EachRow(Database& db, std::string_view sql, const std::vector<Value>& params, Take take) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    TOLVS_RETURN_IF_ERROR(take(*rows));
  }
}

using PeriodOfType = std::pair<int, std::string>;  // MonthIndex, payroll type: in month order

// The capital balance before and after each close that changed it.
// A month's change of the balance: before its first close, after its last (a month paid twice closes twice).
struct BalanceChange {
  double before = 0, after = 0;
  bool seen = false;
};

// The close keeps the balance as text, so it is first turned back into a value of SLD.SALDO and
// then read as a number. `period` serves the message only.
Status StoredBalance(const Value& text, const std::string& loan, const std::string& period, double* out) {
  Value v;
  TOLVS_RETURN_IF_ERROR(FromStoredText(text, "SLD", "SALDO", &v));
  *out = NumberOf(v);
  if (!std::isfinite(*out)) {
    return Status::Error("loan " + QuotedForMessage(loan) + ": the balance CIE_VAL keeps for period " +
                         period + " is not a finite number");
  }
  return Status::Ok();
}

}  // namespace

// With months 1 to 12, index / 12 gives the year back and index % 12 + 1 the month.
int MonthIndex(int year, int month) { return year * 12 + month - 1; }

// Works in three steps: the loans joined with their class, then the recovery concept where CMP has
// that column, then each loan's current balance. The later steps run their own queries once the
// first has read all its rows.
Status ReadLoanTerms(Database& db, const std::string& employee, std::vector<StatementTerms>* loans) {
  loans->clear();
  // The capital concept as CMP holds it, uncut, at the same index as its loan in *loans. SLD is
  // looked up by this full code, while the terms keep only the 4 bytes that entries carry.
  std::vector<std::string> capital_stored;
  // The LEFT JOIN keeps a loan whose class has no row in CMP; its concept columns are then null.
  TOLVS_RETURN_IF_ERROR(EachRow(
      db,
      "SELECT M.N_PRESTAMO, M.CLASE_PRE, M.TIPO_NOMINA, M.F_INICIO, M.VALOR, M.I, M.CUOTA, M.PLAZO, "
      "M.TRANSCURRIDO, M.AMORTIZACION, C.CPTO_K, C.CPTO_I, C.CPTO_S, C.CPTO_IM FROM MSP M "
      "LEFT JOIN CMP C ON C.CLASE_PRE = M.CLASE_PRE WHERE M.EMPLEADO = ? ORDER BY M.N_PRESTAMO",
      {Value::Of(employee)}, [&](const Cursor& row) {
        StatementTerms t;
        t.loan = row.Get(0).AsText();
        t.employee = employee;
        t.loan_class = row.Get(1).AsText();
        t.type = row.Get(2).AsText();
        t.start = row.Get(3).is_null() ? "" : row.Get(3).AsText().substr(0, 10);
        t.principal = NumberOf(row.Get(4));
        t.rate = NumberOf(row.Get(5));
        t.installment = NumberOf(row.Get(6));
        t.term = static_cast<long>(NumberOf(row.Get(7)));
        t.elapsed = static_cast<long>(NumberOf(row.Get(8)));
        t.amortization = static_cast<long>(NumberOf(row.Get(9)));
        // A term of 360 days with 90 elapsed and 30 an installment leaves 270 / 30 = 9. The
        // division is in doubles, so 100 elapsed leaves about 8.67, and an elapsed time past the
        // term gives a negative count.
        if (t.amortization > 0)
          t.installments_left = static_cast<double>(t.term - t.elapsed) / static_cast<double>(t.amortization);
        capital_stored.push_back(row.Get(10).AsText());
        t.capital_code = Posted(row.Get(10));
        t.interest_code = Posted(row.Get(11));
        t.insurance_code = Posted(row.Get(12));
        t.late_code = Posted(row.Get(13));
        loans->push_back(std::move(t));
        return Status::Ok();
      }));
  if (loans->empty()) return Status::Error("employee " + QuotedForMessage(employee) + " has no loan in MSP");
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CMP", &columns));
  // CPTO_REC is asked for apart from the join above because a query naming a column the database
  // lacks would fail as a whole.
  if (std::any_of(columns.begin(), columns.end(),
                  [](const std::string& c) { return UpperTrimmed(c) == "CPTO_REC"; })) {
    for (StatementTerms& t : *loans) {
      bool found = false;
      std::vector<Value> row;
      TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT CPTO_REC FROM CMP WHERE CLASE_PRE = ?",
                                     {Value::Of(t.loan_class)}, &found, &row));
      // Trimmed so that a code of blanks becomes empty, which ReadLoanPeriods takes as no recovery
      // concept.
      if (found && !row[0].is_null()) t.recovery_code = std::string(RTrim(Posted(row[0])));
    }
  }
  for (std::size_t i = 0; i < loans->size(); ++i) {
    StatementTerms& t = (*loans)[i];
    bool found = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                   "SELECT SALDO, SALDO_MORA FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                                   {Value::Of(t.loan), Value::Of(capital_stored[i])}, &found, &row));
    t.balance = found ? NumberOf(row[0]) : 0;
    t.overdue = found ? NumberOf(row[1]) : 0;
    // A NaN is not greater than 0, so without this check ReadAhead would report such a loan as
    // having no balance left.
    if (!std::isfinite(t.balance))
      return Status::Error("loan " + QuotedForMessage(t.loan) + ": SLD.SALDO is not a finite number");
  }
  return Status::Ok();
}

// Gathers entries and shortfalls into one record per month and payroll type, then walks these in
// order to mark the closed ones and give them their balance. A closed period with neither an entry
// nor a shortfall is not listed.
Status ReadLoanPeriods(Database& db, const StatementTerms& terms, std::vector<StatementPeriod>* periods) {
  periods->clear();
  // The key puts periods in month order, and by type within a month, so the queries that fill the
  // map need no ORDER BY.
  std::map<PeriodOfType, StatementPeriod> by_period;
  const std::vector<Value> loan = {Value::Of(terms.loan)};
  TOLVS_RETURN_IF_ERROR(EachRow(
      db, "SELECT TIPO_NOMINA, ANO, MES, CONCEPTO, VALOR FROM TAB_N WHERE N_PRESTAMO = ?", loan,
      [&](const Cursor& row) {
        StatementPeriod p;
        p.type = row.Get(0).AsText();
        p.year = static_cast<int>(row.Get(1).integer);
        p.month = static_cast<int>(row.Get(2).integer);
        const double amount = NumberOf(row.Get(4));
        // Tested before it is added, since one such amount would spoil the period's sums.
        if (!std::isfinite(amount)) {
          return Status::Error("loan " + QuotedForMessage(terms.loan) + ": an entry of " +
                               TypePeriod(p.type, PayPeriod{p.year, p.month, 1}) + " is not a finite number");
        }
        // Only the first entry of a period puts `p` in the map; later ones find that record and
        // add to it.
        auto [it, added] = by_period.try_emplace({MonthIndex(p.year, p.month), p.type}, p);
        StatementPeriod& at = it->second;
        // In the order the run posts them, so that a blank late-interest code is late interest.
        const std::string code = row.Get(3).AsText();
        double* kind = code == terms.interest_code                                   ? &at.interest
                       : code == terms.capital_code                                  ? &at.capital
                       : code == terms.insurance_code                                ? &at.insurance
                       : code == terms.late_code                                     ? &at.late_interest
                       : !terms.recovery_code.empty() && code == terms.recovery_code ? &at.recovered
                                                                                     : &at.other;
        *kind += amount;
        // Entries alone make the total: 80 of capital and 20 of interest give 100, and amounts
        // deferred or not deducted, read below, stay out of it.
        at.total += amount;
        return Status::Ok();
      }));
  // What the runs computed and did not deduct, by period; a period deducted nothing of has its row here only.
  bool keeps = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &keeps));
  if (keeps) {
    TOLVS_RETURN_IF_ERROR(EachRow(
        db,
        std::string("SELECT TIPO_NOMINA, ANO, MES, CALCULADO, DEDUCIDO, MOTIVO FROM ") + kShortfallTable +
            " WHERE N_PRESTAMO = ?",
        loan, [&](const Cursor& row) {
          StatementPeriod p;
          p.type = row.Get(0).AsText();
          p.year = static_cast<int>(row.Get(1).integer);
          p.month = static_cast<int>(row.Get(2).integer);
          // Computed 100 and deducted 60 leaves 40 held back.
          const double held = NumberOf(row.Get(3)) - NumberOf(row.Get(4));
          if (!std::isfinite(held)) {
            return Status::Error("loan " + QuotedForMessage(terms.loan) + ": what the run of " +
                                 TypePeriod(p.type, PayPeriod{p.year, p.month, 1}) +
                                 " did not deduct is not a finite number");
          }
          // Reason APLZ counts as deferred, any other as not deducted; several rows for one period
          // add up.
          StatementPeriod& at = by_period.try_emplace({MonthIndex(p.year, p.month), p.type}, p).first->second;
          (UpperTrimmed(row.Get(5).AsText()) == "APLZ" ? at.deferred : at.not_deducted) += held;
          return Status::Ok();
        }));
  }
  Status s;
  if (!HasCloseTables(db, &s)) {
    // Without close tables no period is marked closed and none gets a balance; a failed check is
    // returned instead.
    TOLVS_RETURN_IF_ERROR(s);
    for (auto& [key, p] : by_period) periods->push_back(std::move(p));
    return Status::Ok();
  }
  // Closes are by payroll type and month, not by loan, so a period is matched by the same key as
  // in by_period.
  std::set<PeriodOfType> closed;
  TOLVS_RETURN_IF_ERROR(EachRow(db, "SELECT TIPO_NOMINA, ANO, MES FROM CIE", {}, [&](const Cursor& row) {
    closed.insert({MonthIndex(static_cast<int>(row.Get(1).integer), static_cast<int>(row.Get(2).integer)),
                   row.Get(0).AsText()});
    return Status::Ok();
  }));
  std::map<PeriodOfType, BalanceChange> changes;
  // The order by PERIODO matters: within a month the first row gives the balance before and the
  // last the balance after. Closes of 1000 to 900 and 900 to 800 make one change, 1000 to 800.
  TOLVS_RETURN_IF_ERROR(EachRow(
      db,
      "SELECT TIPO_NOMINA, ANO, MES, ANTES, DESPUES FROM CIE_VAL WHERE N_PRESTAMO = ? AND TABLA = 'SLD' AND "
      "COLUMNA = 'SALDO' ORDER BY ANO, MES, PERIODO",
      loan, [&](const Cursor& row) {
        const int year = static_cast<int>(row.Get(1).integer), month = static_cast<int>(row.Get(2).integer);
        BalanceChange& c = changes[{MonthIndex(year, month), row.Get(0).AsText()}];
        if (!c.seen) {
          const Status before = StoredBalance(row.Get(3), terms.loan, PeriodName(year, month), &c.before);
          if (!before.ok()) return before;
          c.seen = true;
        }
        // Overwritten by each further close of the month, so the last one stands.
        return StoredBalance(row.Get(4), terms.loan, PeriodName(year, month), &c.after);
      }));
  // A closed period whose close left the balance alone keeps the balance of the one before it; before any
  // change, the balance is what the first change found, or what SLD holds now when none came after.
  std::optional<double> carried;
  // Example: January to April are closed and only March has a change, 1000 to 900. January finds
  // March ahead and takes its 1000, February carries that, March sets 900 and April carries it.
  for (auto& [key, p] : by_period) {
    p.closed = closed.count(key) > 0;
    if (const auto c = changes.find(key); c != changes.end()) {
      carried = c->second.after;
    } else if (p.closed && !carried) {
      // The first change after this period in key order; what it found is what this period's close
      // left.
      const auto later = changes.upper_bound(key);
      carried = later != changes.end() ? later->second.before : terms.balance;
    }
    // An open period gets no balance, though a change recorded under its key is still carried on.
    if (p.closed) p.balance_after = carried;
    periods->push_back(std::move(p));
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
