/*
 * Checks one period's payroll entries against another period's and against the balance changes its
 * close recorded, and reports what disagrees. Reconcile first loads entries, loan classes, loans,
 * period days, closes and balances into maps, then checks the period loan by loan, then compares
 * both periods, and finally sorts and counts the flags. Entries are matched by the concept code as
 * posted, but balances by the code as stored, so the two forms must not be mixed. PrintReconcile
 * renders the finished report, and the command turns the flag counts into an exit code.
 */
#include "payroll/commands/reconcile_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "host/day_serial.h"
#include "host/decimal.h"
#include "host/number_text.h"
#include "host/text.h"
#include "payroll/commands/command_support.h"
#include "payroll/commands/report_text.h"
#include "payroll/commands/shown_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// A concept code as an entry carries it: its first 4 bytes, trailing spaces aside.
std::string Posted(std::string_view code) {
  // Trimmed again after the cut, which can leave a space at the end: "ABC D" is cut to "ABC " and
  // becomes "ABC".
  const std::string_view trimmed = RTrim(code);
  return std::string(RTrim(trimmed.substr(0, std::min<std::size_t>(trimmed.size(), 4))));
}

// A number a column holds, as an integer, a real or text that reads as one.
bool NumberValue(const Value& v, double* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
    return true;
  }
  if (v.kind == Value::Kind::Integer) {
    *out = static_cast<double>(v.integer);
    return true;
  }
  // NULL and the remaining kinds are not numbers. *out is then untouched, but text that fails
  // below may already have changed it, so callers set their own fallback.
  if (v.kind != Value::Kind::Text) return false;
  const std::string_view text = RTrim(v.text);
  // The whole text must be consumed: "12.5" followed by spaces reads as 12.5, while "12.5x" is
  // refused. The finite test is needed because from_chars also accepts inf and nan.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

// The strict form, for values the balance check rests on: an unreadable one ends the whole
// reconciliation with an error naming it. Class and loan settings go through NumberValue instead,
// and an unreadable one merely switches off the check that needs it.
Status Number(const Value& v, const std::string& what, double* out) {
  if (NumberValue(v, out)) return Status::Ok();
  return Status::Error(what + " holds " + (v.is_null() ? std::string("NULL") : ShownText(v.AsText())) +
                       ", which is not a number");
}

// Calls `row` on each result row in turn. The first error, whether from the query, the cursor or
// `row`, ends the loop and is returned.
template <typename Row>
Status EachRow(Database& db, const std::string& sql, const std::vector<Value>& params, Row row) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    TOLVS_RETURN_IF_ERROR(row(*cursor));
  }
}

// The capital code is kept in two forms because entries carry it cut to 4 bytes while SLD and
// CIE_VAL hold it whole. A code such as CAPIT finds its entries under CAPI and its balance under
// CAPIT.
struct LoanClass {
  std::string capital;      // CPTO_K as posted
  std::string capital_key;  // CPTO_K as stored: the key of SLD
  std::string interest;     // CPTO_I as posted
  double excluded = 0;      // SALDO_EXCLUIDO
};

// An installment that cannot be read becomes 0 and a rate becomes NaN; either value makes the
// check that uses it skip the loan.
struct Loan {
  std::string class_code;
  double installment = 0;
  double rate = 0;       // MSP.I
  std::string mode;      // MSP.MODO_INT, trailing spaces aside
  std::string day_base;  // MSP.BASE_DIAS, trailing spaces aside
};

// What the interest of a period's usual days takes from its payroll type: the days from CPR capped by
// TNM.DIAS_MAX, and the year of its last day.
struct TypePeriod {
  double days = 0;
  int year = 0;
  // Stays false when a date or the cap cannot be read, and then the interest check is skipped for
  // the type.
  bool known = false;
};

// One SLD.SALDO change of a close, from CIE_VAL.
struct BalanceChange {
  int year = 0, month = 0;
  double before = 0, after = 0;
};

// The entries of one period, by type, loan and concept as posted.
using Entries = std::map<std::string, std::map<std::string, std::map<std::string, std::vector<EntryRow>>>>;

// Groups under the cut and trimmed code, so the lists can be looked up with LoanClass::capital and
// interest. Rows keep their incoming order within each list.
Entries ByLoan(const std::vector<EntryRow>& rows) {
  Entries out;
  for (const EntryRow& r : rows) out[r.type][r.loan][Posted(r.concept_code)].push_back(r);
  return out;
}

// A loan's amount under a concept, an amount posted twice counted once: the duplicate flag names the rest.
double Counted(const std::vector<EntryRow>& rows) {
  // A set drops equal amounts: 100, 100 and 50 count as 150. Without this, one double posting
  // would also raise the installment, interest and movement flags.
  std::set<double> amounts;
  for (const EntryRow& r : rows) amounts.insert(r.amount);
  double sum = 0;
  for (double a : amounts) sum += a;
  return sum;
}

// Appends without clearing, so that a flag can gather rows of two concepts or of two periods.
void AddRows(const std::vector<EntryRow>& rows, const std::string& period, std::vector<FlaggedRow>* out) {
  for (const EntryRow& r : rows) out->push_back({period, r.sequence});
}

std::string Share(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100);
  return text;
}

}  // namespace

// Fills *report from scratch; on an error it may be left partly filled and must not be printed. A
// disagreement in the data is a flag, not an error Status.
Status Reconcile(Database& db, const ReconcileRequest& request, ReconcileReport* report) {
  *report = ReconcileReport();
  int then_year = request.against_year, then_month = request.against_month;
  // Year 0 stands for no period given, and the month before is taken: January 2024 is set against
  // December 2023.
  if (then_year == 0) {
    then_year = request.month == 1 ? request.year - 1 : request.year;
    then_month = request.month == 1 ? 12 : request.month - 1;
  }
  if (then_year == request.year && then_month == request.month)
    return Status::Error("--against names the period itself, " + PeriodName(request.year, request.month));
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // as well.
  if (!(request.threshold >= 0) || !std::isfinite(request.threshold))
    return Status::Error("--threshold must be a share of 0 or more, such as 0.5 for 50%");
  const EntriesQuery now_query{request.year, request.month, request.type, {}};
  const EntriesQuery then_query{then_year, then_month, request.type, {}};
  TOLVS_RETURN_IF_ERROR(CheckEntriesQuery(db, now_query));
  TOLVS_RETURN_IF_ERROR(CheckEntriesQuery(db, then_query));
  report->period = PeriodName(request.year, request.month);
  report->against = PeriodName(then_year, then_month);

  std::vector<EntryRow> now_rows, then_rows;
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, now_query, &now_rows));
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, then_query, &then_rows));
  const Entries now = ByLoan(now_rows), then = ByLoan(then_rows);

  // Per concept: entries and totals as posted.
  std::map<std::pair<std::string, std::string>, ConceptTotals> concepts;
  // The address of the list tells the two periods apart below. A concept found in just one of them
  // keeps zeros on the other side.
  for (const auto* rows : {&now_rows, &then_rows}) {
    for (const EntryRow& r : *rows) {
      // Keyed by the code exactly as the entry holds it, unlike ByLoan, which cuts and trims it.
      ConceptTotals& c = concepts[{r.type, r.concept_code}];
      c.type = r.type;
      c.concept_code = r.concept_code;
      if (rows == &now_rows) {
        ++c.entries;
        c.total += r.amount;
      } else {
        ++c.then_entries;
        c.then_total += r.amount;
      }
    }
  }
  for (auto& [key, c] : concepts) report->concepts.push_back(c);

  std::map<std::string, LoanClass> classes;
  TOLVS_RETURN_IF_ERROR(
      EachRow(db, "SELECT CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO FROM CMP", {}, [&](Cursor& c) {
        LoanClass& k = classes[std::string(RTrim(c.Get(0).AsText()))];
        k.capital_key = std::string(RTrim(c.Get(1).AsText()));
        k.capital = Posted(k.capital_key);
        k.interest = Posted(c.Get(2).AsText());
        // NaN marks an exclusion that cannot be read. The interest check tests for it and skips
        // the loan, while the other checks still run.
        if (!NumberValue(c.Get(3), &k.excluded)) k.excluded = std::nan("");
        return Status::Ok();
      }));
  std::map<std::string, Loan> loans;
  TOLVS_RETURN_IF_ERROR(
      EachRow(db, "SELECT N_PRESTAMO, CLASE_PRE, CUOTA, I, MODO_INT, BASE_DIAS FROM MSP", {}, [&](Cursor& c) {
        Loan& loan = loans[c.Get(0).AsText()];
        loan.class_code = std::string(RTrim(c.Get(1).AsText()));
        if (!NumberValue(c.Get(2), &loan.installment)) loan.installment = 0;
        if (!NumberValue(c.Get(3), &loan.rate)) loan.rate = std::nan("");
        loan.mode = std::string(RTrim(c.Get(4).AsText()));
        loan.day_base = std::string(RTrim(c.Get(5).AsText()));
        return Status::Ok();
      }));
  // Under generation type C interest runs on the stored interest period, not the period's days.
  bool generation_c = false;
  // Without such a row the flag stays false and the interest check applies.
  TOLVS_RETURN_IF_ERROR(
      EachRow(db, "SELECT VALOR FROM VSV WHERE NOMBRE = 'MSP:GenNomina'", {}, [&](Cursor& c) {
        const std::string value = Posted(c.Get(0).AsText());
        generation_c = value == "C" || value == "c";
        return Status::Ok();
      }));
  std::map<std::string, TypePeriod> type_periods;
  TOLVS_RETURN_IF_ERROR(EachRow(
      db,
      "SELECT CPR.TIPO_NOMINA, CPR.F_INI, CPR.F_FIN, TNM.DIAS_MAX FROM CPR JOIN TNM ON TNM.TIPO_NOMINA = "
      "CPR.TIPO_NOMINA WHERE CPR.ANO = ? AND CPR.MES = ?",
      {Value::Of(int64_t{request.year}), Value::Of(int64_t{request.month})}, [&](Cursor& c) {
        const auto first = ParseIsoDate(c.Get(1).AsText().substr(0, 10));
        const auto last = ParseIsoDate(c.Get(2).AsText().substr(0, 10));
        double cap = 0;
        // The entry is made even when the dates or the cap turn out unreadable; `known` tells the
        // two cases apart.
        TypePeriod& p = type_periods[c.Get(0).AsText()];
        if (!first || !last || !NumberValue(c.Get(3), &cap)) return Status::Ok();
        // Both end days count, hence the + 1: March 1 to March 31 is 31 days.
        p.days = static_cast<double>(TruncToLong(static_cast<Real>(*last - *first + 1)));
        // The cap only lowers the count: with a DIAS_MAX of 30, 31 days become 30 and 28 stay 28.
        if (cap < p.days) p.days = static_cast<double>(TruncToLong(cap));
        p.year = static_cast<int>(ToCivil(*last).year());
        p.known = true;
        return Status::Ok();
      }));

  // The closes: which types of the period are closed, and every balance any close moved, in close order.
  std::set<std::string> closed;
  std::map<std::pair<std::string, std::string>, std::vector<BalanceChange>> changes;
  std::vector<std::string> columns;
  // A database without the CIE table reports no columns. Neither close table is queried then, and
  // each type counts as open.
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CIE", &columns));
  if (!columns.empty()) {
    TOLVS_RETURN_IF_ERROR(EachRow(db, "SELECT TIPO_NOMINA FROM CIE WHERE ANO = ? AND MES = ?",
                                  {Value::Of(int64_t{request.year}), Value::Of(int64_t{request.month})},
                                  [&](Cursor& c) {
                                    closed.insert(c.Get(0).AsText());
                                    return Status::Ok();
                                  }));
    // The order by year and month matters: the balance check takes the element after this period's
    // change as the next close that moved the same balance.
    TOLVS_RETURN_IF_ERROR(
        EachRow(db,
                "SELECT ANO, MES, N_PRESTAMO, CONCEPTO, ANTES, DESPUES, SECUENCIA FROM CIE_VAL WHERE TABLA = "
                "'SLD' AND "
                "COLUMNA = 'SALDO' ORDER BY ANO, MES, TIPO_NOMINA, SECUENCIA",
                {}, [&](Cursor& c) {
                  BalanceChange change;
                  change.year = static_cast<int>(c.Get(0).integer);
                  change.month = static_cast<int>(c.Get(1).integer);
                  const std::string what = "CIE_VAL row " + std::to_string(c.Get(6).integer) + " of " +
                                           PeriodName(change.year, change.month) + " (loan " +
                                           ShownText(c.Get(2).AsText()) + ")";
                  Status read = Number(c.Get(4), what + ": ANTES", &change.before);
                  if (read.ok()) read = Number(c.Get(5), what + ": DESPUES", &change.after);
                  if (!read.ok()) return read;
                  // Keyed by loan and full concept code, as SLD is, so that one key finds both the
                  // history and the present balance.
                  changes[{c.Get(2).AsText(), std::string(RTrim(c.Get(3).AsText()))}].push_back(change);
                  return Status::Ok();
                }));
  }
  // Copied from a set, so the types come out sorted and once each.
  report->closed_types.assign(closed.begin(), closed.end());
  std::map<std::pair<std::string, std::string>, double> balances;
  TOLVS_RETURN_IF_ERROR(EachRow(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD", {}, [&](Cursor& c) {
    const std::string loan = c.Get(0).AsText();
    double saldo = 0;
    const Status read = Number(c.Get(2), "SLD.SALDO of loan " + ShownText(loan), &saldo);
    if (!read.ok()) return read;
    balances[{loan, std::string(RTrim(c.Get(1).AsText()))}] = saldo;
    return Status::Ok();
  }));

  const std::string& period = report->period;
  const std::string& against = report->against;
  // Collects one finding. The counters are left alone here and are worked out from the severities
  // once all flags are in.
  auto flag = [&](const char* severity, const char* check, const std::string& type, const std::string& loan,
                  const std::string& concept_code, std::vector<FlaggedRow> rows, std::string message) {
    report->flags.push_back({severity, check, type, loan, concept_code, std::move(rows), std::move(message)});
  };

  for (const auto& [type, type_loans] : now) {
    for (const auto& [loan_number, by_concept] : type_loans) {
      // Duplicates: the same amount under the same concept more than once.
      for (const auto& [code, rows] : by_concept) {
        // Amounts are grouped by exact value, so two entries that differ in the last digit are not
        // duplicates.
        std::map<double, std::vector<EntryRow>> same;
        for (const EntryRow& r : rows) same[r.amount].push_back(r);
        for (const auto& [amount, copies] : same) {
          if (copies.size() < 2) continue;
          std::vector<FlaggedRow> flagged;
          AddRows(copies, period, &flagged);
          flag("error", "duplicate", type, loan_number, code, flagged,
               std::to_string(copies.size()) + " entries of " + NumberText(amount) + " under " +
                   ShownText(code) + " in " + period);
        }
      }
      const auto loan = loans.find(loan_number);
      // Stays null when the loan is not in MSP or its class is not in CMP. The duplicate check
      // above needs neither, which is why it comes first.
      const LoanClass* loan_class = nullptr;
      if (loan != loans.end()) {
        const auto k = classes.find(loan->second.class_code);
        if (k != classes.end()) loan_class = &k->second;
      }
      // Without a capital code there is no balance to follow, so the interest and installment
      // checks are passed over as well.
      if (loan_class == nullptr || loan_class->capital.empty()) continue;
      const auto rows_of = [&](const std::string& code) -> const std::vector<EntryRow>* {
        const auto found = by_concept.find(code);
        return found == by_concept.end() ? nullptr : &found->second;
      };

      // Capital plus interest against the installment.
      const std::vector<EntryRow>* capital_rows = rows_of(loan_class->capital);
      const std::vector<EntryRow>* interest_rows =
          loan_class->interest.empty() ? nullptr : rows_of(loan_class->interest);
      const double installment = loan->second.installment;
      // Amounts posted twice count once here, so a duplicate alone does not push a loan above its
      // installment.
      const double deducted =
          (capital_rows ? Counted(*capital_rows) : 0) + (interest_rows ? Counted(*interest_rows) : 0);
      // An installment of 0 or less switches the check off, and deducting exactly the installment
      // is fine.
      if (installment > 0 && deducted > installment) {
        std::vector<FlaggedRow> flagged;
        if (capital_rows) AddRows(*capital_rows, period, &flagged);
        if (interest_rows) AddRows(*interest_rows, period, &flagged);
        flag("warn", "above-installment", type, loan_number, loan_class->capital, flagged,
             "capital and interest " + NumberText(deducted) + " are above the installment MSP.CUOTA " +
                 NumberText(installment));
      }

      // The interest of the period's usual days, in mode A on the balance the run started from: CIE_VAL's
      // value before the close, or SLD.SALDO while the period is open.
      const std::pair<std::string, std::string> key{loan_number, loan_class->capital_key};
      const auto moves = changes.find(key);
      // A named empty list, so that the reference below stays valid and the search simply finds
      // nothing for a balance that never moved.
      const std::vector<BalanceChange> none;
      const std::vector<BalanceChange>& history = moves == changes.end() ? none : moves->second;
      // The change this period's own close made, or end() when it made none. The interest and the
      // balance check both depend on it.
      const auto mine = std::find_if(history.begin(), history.end(), [&](const BalanceChange& c) {
        return c.year == request.year && c.month == request.month;
      });
      const auto saldo = balances.find(key);
      const TypePeriod& days = type_periods[type];
      // Each value the formula needs must be present and finite. The last condition also guards
      // the dereference below: a closed type needs its recorded change, an open one its SLD row.
      if (interest_rows && !generation_c && loan->second.mode == "A" && days.known &&
          std::isfinite(loan->second.rate) && std::isfinite(loan_class->excluded) &&
          (closed.count(type) ? mine != history.end() : saldo != balances.end())) {
        // After a close SLD.SALDO has already been reduced, so the balance the interest was
        // charged on has to come from the recorded change.
        const double balance = closed.count(type) ? mine->before : saldo->second;
        // Just J counts calendar days, 366 in a leap year; any other base is taken as 360.
        const double base = loan->second.day_base != "J"             ? 360
                            : std::chrono::year(days.year).is_leap() ? 366
                                                                     : 365;
        // With a balance of 1200000, nothing excluded, 12% and 30 days on base 360, the share is
        // 12 / 100 x 30 / 360 = 0.01 and the usual interest 12000.
        const double charged = RoundReal(balance - loan_class->excluded, 0);
        const double share = loan->second.rate / 100 * days.days / base;
        double usual = RoundReal(charged * share, 0);
        // A balance below the exclusion would give negative interest; that, and NaN, count as
        // none.
        if (!(usual > 0)) usual = 0;
        const double interest = Counted(*interest_rows);
        // Compared exactly, so a difference of one unit is already flagged.
        if (interest != usual) {
          std::vector<FlaggedRow> flagged;
          AddRows(*interest_rows, period, &flagged);
          char implied[32] = "";
          // Turns the posted interest back into days: 8000 on the balance above, at 1200000 x 12 /
          // 100 / 360 = 400 a day, is about 20.0 days. When the product is not positive there is
          // nothing to divide by, and the message leaves the estimate out.
          if (charged * loan->second.rate > 0)
            std::snprintf(implied, sizeof implied, "%.1f",
                          interest / (charged * loan->second.rate / 100 / base));
          flag("warn", "interest-days", type, loan_number, loan_class->interest, flagged,
               "interest " + NumberText(interest) + " is not the " + NumberText(usual) + " of the period's " +
                   NumberText(days.days) + " days at " + NumberText(loan->second.rate) + "% on " +
                   NumberText(charged) + " (day base " + NumberText(base) + ")" +
                   (implied[0] ? std::string(": about ") + implied + " days" : std::string()));
        }
      }

      // The balance across the close.
      if (capital_rows == nullptr) continue;
      // Each row counts here, repeated amounts included, unlike in Counted: two entries of 100 are
      // checked as 200 off the balance.
      double capital = 0;
      for (const EntryRow& r : *capital_rows) capital += r.amount;
      // Capital that nets to zero has no movement to look for.
      if (capital == 0) continue;
      std::vector<FlaggedRow> flagged;
      AddRows(*capital_rows, period, &flagged);
      // While the type is open no close has taken the capital off, so there is no before and after
      // to compare and the loan gets no balance line.
      if (!closed.count(type)) {
        flag("error", "capital-not-applied", type, loan_number, loan_class->capital, flagged,
             "capital " + NumberText(capital) + " is not taken off the balance: " + period + " of type " +
                 ShownText(type) + " is not closed");
        continue;
      }
      // The type is closed, yet no change of this balance is recorded for the period; past this
      // point `mine` can be dereferenced.
      if (mine == history.end()) {
        flag("error", "capital-not-applied", type, loan_number, loan_class->capital, flagged,
             "capital " + NumberText(capital) + " is not taken off the balance: the close of " + period +
                 " did not move SLD.SALDO under " + ShownText(loan_class->capital_key));
        continue;
      }
      // The last two values are placeholders: current and holds are set below.
      BalanceLine line{type, loan_number, loan_class->capital_key, mine->before, capital, mine->after,
                       0,    true};
      const auto next = std::next(mine);
      std::string found_where;
      // What this close left should be what the next close found, so a later change is the nearest
      // witness. SLD.SALDO, which later closes may have moved again, is used only when there is
      // none.
      if (next != history.end()) {
        line.current = next->before;
        found_where = "the close of " + PeriodName(next->year, next->month) + " found ";
      } else if (saldo != balances.end()) {
        line.current = saldo->second;
        found_where = "SLD.SALDO is now ";
      } else {
        // NaN equals nothing, so a missing row always fails the comparison below unless the
        // arithmetic of the close has failed first.
        line.current = std::nan("");
        found_where = "SLD has no row now, not ";
      }
      std::string message;
      // An opening of 1000 less 100 must leave exactly 900. This is tested before the present
      // balance, and a line carries one message at most, so a wrong close hides a later mismatch.
      if (line.opening - line.capital != line.closing) {
        message = "opening " + NumberText(line.opening) + " less capital " + NumberText(line.capital) +
                  " is " + NumberText(line.opening - line.capital) + ", but the close left " +
                  NumberText(line.closing);
      } else if (!(line.current == line.closing)) {
        message = found_where + (std::isnan(line.current) ? "" : NumberText(line.current) + ", not ") +
                  "the " + NumberText(line.closing) + " the close of " + period + " left";
      }
      line.holds = message.empty();
      if (!line.holds) {
        flag("error", "balance", type, loan_number, loan_class->capital, flagged, message);
      }
      // Lines that hold are kept too, so the report also shows the balances that were checked and
      // agreed.
      report->balances.push_back(line);
    }
  }

  // Loans and amounts between the two periods.
  std::set<std::string> types;
  // Types of both periods are joined, so that a type with entries only in the earlier one still
  // has its loans reported as absent.
  for (const auto& [type, rows] : now) types.insert(type);
  for (const auto& [type, rows] : then) types.insert(type);
  // Stands in for a type missing from one period; it is declared outside the loop so that the
  // references below stay valid.
  const std::map<std::string, std::map<std::string, std::vector<EntryRow>>> no_loans;
  for (const std::string& type : types) {
    const auto now_type = now.find(type), then_type = then.find(type);
    const auto& now_loans = now_type == now.end() ? no_loans : now_type->second;
    const auto& then_loans = then_type == then.end() ? no_loans : then_type->second;
    std::set<std::string> numbers;
    for (const auto& [loan, rows] : now_loans) numbers.insert(loan);
    for (const auto& [loan, rows] : then_loans) numbers.insert(loan);
    for (const std::string& loan : numbers) {
      const auto a = now_loans.find(loan), b = then_loans.find(loan);
      // A loan missing from one period gets a single flag carrying its rows from the other, and
      // its amounts are not compared.
      if (a == now_loans.end() || b == then_loans.end()) {
        const bool in_now = a != now_loans.end();
        std::vector<FlaggedRow> flagged;
        for (const auto& [code, rows] : in_now ? a->second : b->second)
          AddRows(rows, in_now ? period : against, &flagged);
        // The rows were gathered concept by concept, so they are put back into entry order.
        std::sort(flagged.begin(), flagged.end(),
                  [](const FlaggedRow& x, const FlaggedRow& y) { return x.sequence < y.sequence; });
        flag("warn", "absent", type, loan, "", flagged,
             "entries in " + (in_now ? period : against) + ", none in " + (in_now ? against : period));
        continue;
      }
      for (const auto& [code, rows] : a->second) {
        const auto before = b->second.find(code);
        // Movement is measured only for a concept the loan has in both periods.
        if (before == b->second.end()) continue;
        const double amount = Counted(rows), then_amount = Counted(before->second);
        const double moved = std::fabs(amount - then_amount);
        // With a threshold of 0.5, going from 100 to 150 moves 50, which is just allowed, and
        // going to 151 is flagged. From 0 there is no share to compute, so any amount other than 0
        // is flagged.
        if (then_amount == 0 ? amount == 0 : moved <= request.threshold * std::fabs(then_amount)) continue;
        std::vector<FlaggedRow> flagged;
        AddRows(before->second, against, &flagged);
        AddRows(rows, period, &flagged);
        flag("warn", "moved", type, loan, code, flagged,
             NumberText(then_amount) + " in " + against + ", " + NumberText(amount) + " in " + period +
                 (then_amount == 0 ? std::string() : ": moved " + Share(moved / std::fabs(then_amount))) +
                 ", more than " + Share(request.threshold));
      }
    }
  }

  // Groups the flags by type, loan and concept, whatever order the checks ran in; the severity
  // plays no part.
  std::sort(report->flags.begin(), report->flags.end(), [](const ReconcileFlag& x, const ReconcileFlag& y) {
    return std::tie(x.type, x.loan, x.concept_code, x.check) <
           std::tie(y.type, y.loan, y.concept_code, y.check);
  });
  std::sort(report->balances.begin(), report->balances.end(), [](const BalanceLine& x, const BalanceLine& y) {
    return std::tie(x.type, x.loan, x.concept_code) < std::tie(y.type, y.loan, y.concept_code);
  });
  // The conditional picks the counter that is incremented; whatever is not an error counts as a
  // warning.
  for (const ReconcileFlag& f : report->flags) ++(f.severity == "error" ? report->errors : report->warnings);
  return Status::Ok();
}

namespace {

// Gives each row as period#sequence, separated by spaces, such as 2024-03#17 2024-03#18. It holds
// no comma, so the CSV can take it unquoted.
std::string RowsText(const std::vector<FlaggedRow>& rows) {
  std::string text;
  for (const FlaggedRow& r : rows)
    text += (text.empty() ? "" : " ") + r.period + "#" + std::to_string(r.sequence);
  return text;
}

// NaN stands for a balance that SLD no longer has and prints as an empty cell.
std::string Amount(double value) { return std::isnan(value) ? "" : NumberText(value); }

// Columns aligned by display width; `right` marks the columns of numbers.
void PrintTable(const std::vector<std::vector<std::string>>& lines, const std::vector<bool>& right,
                std::ostream& out) {
  // There is one width per element of `right`, so no line may have more cells than `right` has.
  std::vector<std::size_t> widths(right.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(line[i]));
  }
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const bool last = i + 1 == line.size();
      // A last column of text is written without padding, so lines do not end in spaces.
      text += (i ? "  " : "") + (last && !right[i] ? line[i] : Cell(line[i], widths[i], right[i]));
    }
    out << text << '\n';
  }
}

std::string Counts(const ReconcileReport& r) {
  return std::to_string(r.errors) + (r.errors == 1 ? " error, " : " errors, ") + std::to_string(r.warnings) +
         (r.warnings == 1 ? " warning" : " warnings");
}

// Runs before the first byte of JSON is written, so a refused report prints nothing. The error
// names the column or the loan the text came from.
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

}  // namespace

// JSON and CSV return from their own branches; any other format falls through to the aligned
// tables.
Status PrintReconcile(const ReconcileReport& r, ReportFormat format, std::ostream& out) {
  if (format == ReportFormat::Json) {
    TOLVS_RETURN_IF_ERROR(CheckUtf8(r));
    // The periods go in unescaped because PeriodName made them from numbers; text from the
    // database passes through JsonString.
    out << "{\"period\": \"" << r.period << "\", \"against\": \"" << r.against << "\", \"closed_types\": [";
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
      // A missing present balance is held as NaN, which JSON cannot express, so it becomes null.
      out << (i ? ",\n  " : "\n  ") << "{\"type\": " << JsonString(b.type)
          << ", \"loan\": " << JsonString(b.loan) << ", \"concept\": " << JsonString(b.concept_code)
          << ", \"opening\": " << NumberText(b.opening) << ", \"capital\": " << NumberText(b.capital)
          << ", \"closing\": " << NumberText(b.closing)
          << ", \"now\": " << (std::isnan(b.current) ? "null" : NumberText(b.current))
          << ", \"holds\": " << (b.holds ? "true" : "false") << "}";
    }
    out << "],\n \"flags\": [";
    for (std::size_t i = 0; i < r.flags.size(); ++i) {
      const ReconcileFlag& f = r.flags[i];
      // Severity and check are fixed words set in Reconcile, so they need no escaping.
      out << (i ? ",\n  " : "\n  ") << "{\"severity\": \"" << f.severity << "\", \"check\": \"" << f.check
          << "\", \"type\": " << JsonString(f.type) << ", \"loan\": " << JsonString(f.loan)
          << ", \"concept\": " << JsonString(f.concept_code) << ", \"rows\": [";
      for (std::size_t j = 0; j < f.rows.size(); ++j) {
        out << (j ? ", " : "") << "{\"period\": \"" << f.rows[j].period
            << "\", \"sequence\": " << f.rows[j].sequence << "}";
      }
      out << "], \"message\": " << JsonString(f.message) << "}";
    }
    out << "],\n \"errors\": " << r.errors << ", \"warnings\": " << r.warnings << "}\n";
    return Status::Ok();
  }
  if (format == ReportFormat::Csv) {
    // The output is three CSV tables in one stream, each with its own header and a blank line
    // between them. The headers are written even when a table has no rows, so a reader can count
    // on finding all three.
    out << "type,concept,entries,total,then_entries,then_total,difference\n";
    for (const ConceptTotals& c : r.concepts) {
      out << CsvField(c.type) << ',' << CsvField(c.concept_code) << ',' << c.entries << ','
          << NumberText(c.total) << ',' << c.then_entries << ',' << NumberText(c.then_total) << ','
          << NumberText(c.total - c.then_total) << '\n';
    }
    out << "\ntype,loan,concept,opening,capital,closing,now,holds\n";
    for (const BalanceLine& b : r.balances) {
      out << CsvField(b.type) << ',' << CsvField(b.loan) << ',' << CsvField(b.concept_code) << ','
          << NumberText(b.opening) << ',' << NumberText(b.capital) << ',' << NumberText(b.closing) << ','
          << Amount(b.current) << ',' << (b.holds ? "yes" : "no") << '\n';
    }
    out << "\nseverity,check,type,loan,concept,rows,message\n";
    for (const ReconcileFlag& f : r.flags) {
      out << f.severity << ',' << f.check << ',' << CsvField(f.type) << ',' << CsvField(f.loan) << ','
          << CsvField(f.concept_code) << ',' << RowsText(f.rows) << ',' << CsvField(f.message) << '\n';
    }
    return Status::Ok();
  }
  // In this format the balances and flags sections are left out when they are empty, while the
  // concept table is printed with at least its header.
  out << "period " << r.period << " against " << r.against << "; closed in CIE: ";
  if (r.closed_types.empty()) out << "none";
  for (std::size_t i = 0; i < r.closed_types.size(); ++i)
    out << (i ? ", " : "") << "type " << r.closed_types[i];
  out << "\n\n";
  std::vector<std::vector<std::string>> lines{
      {"type", "concept", "entries", "total", "then entries", "then total", "difference"}};
  for (const ConceptTotals& c : r.concepts) {
    lines.push_back({c.type, c.concept_code, std::to_string(c.entries), NumberText(c.total),
                     std::to_string(c.then_entries), NumberText(c.then_total),
                     NumberText(c.total - c.then_total)});
  }
  // One flag per column, true for numbers; it must be kept in step with the header cells when a
  // column is added.
  PrintTable(lines, {false, false, true, true, true, true, true}, out);
  if (!r.balances.empty()) {
    out << "\nbalances across the close\n";
    lines = {{"type", "loan", "concept", "opening", "capital", "closing", "now", "holds"}};
    for (const BalanceLine& b : r.balances) {
      lines.push_back({b.type, b.loan, b.concept_code, NumberText(b.opening), NumberText(b.capital),
                       NumberText(b.closing), Amount(b.current), b.holds ? "yes" : "no"});
    }
    PrintTable(lines, {false, false, false, true, true, true, true, false}, out);
  }
  if (!r.flags.empty()) {
    out << "\nflags\n";
    lines = {{"severity", "check", "type", "loan", "concept", "rows", "message"}};
    for (const ReconcileFlag& f : r.flags)
      lines.push_back({f.severity, f.check, f.type, f.loan, f.concept_code, RowsText(f.rows), f.message});
    PrintTable(lines, {false, false, false, false, false, false, false}, out);
  }
  out << "\n" << Counts(r) << "\n";
  return Status::Ok();
}

AddedCommand AddReconcileCommand(CLI::App& app) {
  struct Options {
    std::string db, type, against, format = "table", fail_on;
    int year = 0, month = 0;
    double threshold = 0.5;
  };
  // The returned callback shares ownership, since the parser fills the fields after this function
  // has ended.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "reconcile",
      "Set a period's entries against another period's and against its close; flag what does not add up");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--year", o->year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  c->add_option("--type", o->type, "Only this payroll type");
  c->add_option("--against", o->against, "The period to compare with, YYYY-MM; the month before by default")
      ->type_name("Y-M")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int year = 0, month = 0;
            char rest = 0;
            // The trailing %c catches anything after the month: 2024-03 converts two values and
            // passes, 2024-03x converts three and is refused. A month of one digit, as in 2024-3,
            // is accepted.
            if (std::sscanf(text.c_str(), "%d-%d%c", &year, &month, &rest) != 2 || year < 1801 ||
                year > 9999 || month < 1 || month > 12)
              return "'" + text + "' is not a period YYYY-MM from 1801-01 to 9999-12";
            return "";
          },
          "", "period"));
  c->add_option("--threshold", o->threshold, "The share an amount may move between the periods (0.5: 50%)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double share = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), share);
            // The whole text must be a number, so 50% is refused; the last two tests keep out
            // negative values, nan and inf.
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !(share >= 0) ||
                !std::isfinite(share))
              return "'" + text + "' is not a share of 0 or more (0.5 is 50%)";
            return "";
          },
          "", "share"))
      ->capture_default_str();
  c->add_option("--format", o->format, "table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
  c->add_option("--fail-on", o->fail_on, "Exit 1 when there is a flag of this severity (warn: any flag)")
      ->check(CLI::IsMember({"warn", "error"}));
  return {c, [o] {
            ReconcileRequest request;
            request.year = o->year;
            request.month = o->month;
            request.type = o->type;
            request.threshold = o->threshold;
            if (!o->against.empty())
              std::sscanf(o->against.c_str(), "%d-%d", &request.against_year, &request.against_month);
            // Reconcile makes the same test, but catching it here gives the bad-usage exit code
            // and avoids opening the database. The numbers are compared, not the text, so 2024-3
            // and 2024-03 are the same period.
            if (request.against_year == request.year && request.against_month == request.month) {
              std::cerr << "tolvs: --against " << o->against << " is the period itself; name another\n";
              return kBadUsage;
            }
            std::unique_ptr<Database> db;
            Status s = OpenPayroll(o->db, &db);
            ReconcileReport report;
            if (s.ok()) s = Reconcile(*db, request, &report);
            if (s.ok()) {
              s = PrintReconcile(report,
                                 o->format == "csv"    ? ReportFormat::Csv
                                 : o->format == "json" ? ReportFormat::Json
                                                       : ReportFormat::Table,
                                 std::cout);
            }
            if (!s.ok()) return Fail(s);
            // The concept totals cover both periods, so an empty list means that neither has
            // entries. This is a note on stderr and does not change the exit code.
            if (report.concepts.empty()) {
              std::cerr << "tolvs: no entries in " << report.period << " nor in " << report.against
                        << (o->type.empty() ? std::string() : " of type " + o->type)
                        << ": neither has been run, or their runs posted none\n";
            }
            // Asking for warn counts errors as well; without --fail-on the count stays 0 and flags
            // do not affect the exit code.
            const long failing = o->fail_on == "warn"    ? report.errors + report.warnings
                                 : o->fail_on == "error" ? report.errors
                                                         : 0;
            // Decided after the report has been printed, so the output is complete even when the
            // exit code is a failure.
            if (failing > 0) {
              std::cerr << "tolvs: " << Counts(report) << ": --fail-on " << o->fail_on << " is met\n";
              return kFailed;
            }
            return kDone;
          }};
}

}  // namespace tolvs::payroll
