/*
 * Loads what a loan's pay could not bear into PayFacts and words it three ways: office lines,
 * employee sentences and a JSON member. ReadPayFacts must run first; it reads the shortfall rows,
 * then the capacity, then the loans taken earlier, and stops as soon as one step leaves the next
 * nothing to explain. The flags it sets (shown, deferred, capped) tell the writers which figures
 * are filled, so each writer tests shown before anything else. The writers query nothing and only
 * add or subtract figures already read.
 */
#include "payroll/explain/explanation_pay.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/explain/explanation_plain.h"
#include "payroll/explain/loan_explanation.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {
namespace {

// The name must be passed in upper case, since only the table's own names are folded before the
// compare. Callers return *s at once on false, so an absent column is no error while a failed read
// is passed on.
bool HasColumn(Database& db, const char* table, const char* column, Status* s) {
  std::vector<std::string> columns;
  *s = db.TableColumns(table, &columns);
  return std::any_of(columns.begin(), columns.end(),
                     [&](const std::string& c) { return UpperTrimmed(c) == column; });
}

// A number column's value; false when it holds none.
bool NumberOf(const Value& v, Real* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
  } else if (v.kind == Value::Kind::Integer) {
    *out = static_cast<Real>(v.integer);
  } else {
    // *out is not touched here, which is why callers set it to 0 first.
    return false;
  }
  return true;
}

// The employee's capacity of the period: TNM.TOPE % of NETO.VALOR, when both are there.
Status ReadCapacity(Database& db, const LoanExplanation& e, PayFacts* p) {
  Status s;
  // Both columns are looked up before either SELECT, so a database lacking one yields no capacity
  // instead of a failed query.
  if (!HasColumn(db, "TNM", "TOPE", &s) || !HasColumn(db, "NETO", "VALOR", &s)) return s;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT TOPE FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(e.type)}, &found, &row));
  Real percent = 0, net = 0;
  // Worked out now because the next query reuses found and row.
  const bool has_percent = found && NumberOf(row[0], &percent);
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db,
               "SELECT VALOR FROM NETO WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ? AND "
               "EMPLEADO = ?",
               {Value::Of(e.type), Value::Of(int64_t{e.year}), Value::Of(int64_t{e.month}),
                Value::Of(int64_t{e.period}), Value::Of(e.employee)},
               &found, &row));
  if (!has_percent || !found || !NumberOf(row[0], &net)) return Status::Ok();
  // Set only once both numbers are known, so capped vouches for all three figures: 40 % of a net
  // pay of 2,000,000 gives a capacity of 800,000.
  p->capped = true;
  p->percent = percent;
  p->net_pay = net;
  p->capacity = percent / 100 * net;
  return Status::Ok();
}

// Whether a column's value is the number `n`.
bool Is(const ValueView& v, int64_t n) {
  // The same number may come back as an integer or a real: 2024 and 2024.0 both match, while text
  // or no value does not.
  return (v.kind == Value::Kind::Integer && v.integer == n) ||
         (v.kind == Value::Kind::Real && v.real == static_cast<Real>(n));
}

// The concepts and amounts of the entries of e's period, type and employee posted under the loan `stored`
// (as MSP holds it) or under its number without trailing spaces: found by the index on the loan (TAB_N_I1),
// so that the read is one loan's entries of every period, not the period's entries of every loan.
Status ReadLoanEntries(Database& db, const LoanExplanation& e, const std::string& stored,
                       std::vector<std::pair<std::string, Real>>* out) {
  const std::string trimmed(RTrim(stored));
  std::vector<std::string> keys = {stored};
  // Added only when it differs, since asking for one key twice would count its entries twice.
  if (trimmed != stored) keys.push_back(trimmed);
  for (const std::string& key : keys) {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db.Query(
        "SELECT TIPO_NOMINA, ANO, MES, PERIODO, EMPLEADO, CONCEPTO, VALOR FROM TAB_N WHERE N_PRESTAMO = ?",
        {Value::Of(key)}, &rows));
    for (bool has_row = false;;) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      // The query selects by loan alone, so type, period and employee are matched here; the
      // indexes follow the order of the SELECT list.
      if (rows->View(0).AsText() != e.type || !Is(rows->View(1), e.year) || !Is(rows->View(2), e.month) ||
          !Is(rows->View(3), e.period) || rows->View(4).AsText() != e.employee)
        continue;
      // An entry whose VALOR holds no number is still listed, with amount 0.
      Real amount = 0;
      NumberOf(rows->Get(6), &amount);
      out->emplace_back(std::string(RTrim(rows->Get(5).AsText())), amount);
    }
  }
  return Status::Ok();
}

// The employee's loans of the type taken before e's, and what their entries took (arrears recovered, taken
// after every loan's amounts, aside).
Status ReadTakenBefore(Database& db, const LoanExplanation& e, PayFacts* p) {
  Status s;
  if (!HasColumn(db, "CMP", "PRIORIDAD", &s)) return s;
  // The sort keys of one loan. The trimmed number is for comparing and showing; the stored one
  // goes back into the query on TAB_N, which needs the spelling MSP uses.
  struct Order {
    bool none = true;
    int64_t priority = 0;
    std::string start, loan, recovery;
    std::string stored;  // N_PRESTAMO as MSP holds it
  };
  std::vector<Order> loans;
  std::unique_ptr<Cursor> rows;
  // The LEFT JOIN keeps a loan whose class has no CMP row; its priority is then no number, so none
  // is true and it sorts last.
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT MSP.N_PRESTAMO, CMP.PRIORIDAD, MSP.F_INICIO, CMP.CPTO_REC FROM MSP LEFT JOIN CMP ON "
               "CMP.CLASE_PRE = MSP.CLASE_PRE WHERE MSP.EMPLEADO = ? AND MSP.TIPO_NOMINA = ?",
               {Value::Of(e.employee), Value::Of(e.type)}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    Order o;
    o.stored = rows->Get(0).AsText();
    o.loan = std::string(RTrim(o.stored));
    Real priority = 0;
    o.none = !NumberOf(rows->Get(1), &priority);
    o.priority = static_cast<int64_t>(priority);
    // Start dates are compared as text, on their first ten characters only.
    o.start = rows->Get(2).AsText().substr(0, 10);
    const std::string recovery(RTrim(rows->Get(3).AsText()));
    // Trimmed again after the cut to four characters, which can expose a space: "ABC DEF" becomes
    // "ABC ", then "ABC".
    o.recovery = std::string(RTrim(recovery.substr(0, std::min<std::size_t>(recovery.size(), 4))));
    loans.push_back(std::move(o));
  }
  // False sorts before true, so loans with a priority come first; the loan number settles ties and
  // keeps the order the same on every run.
  std::sort(loans.begin(), loans.end(), [](const Order& a, const Order& b) {
    return std::tie(a.none, a.priority, a.start, a.loan) < std::tie(b.none, b.priority, b.start, b.loan);
  });
  Real taken = 0;
  for (const Order& o : loans) {
    // Loans from here on were taken later and do not reduce what was left. The compare needs
    // e.loan without trailing spaces.
    if (o.loan == e.loan) break;
    PayTaken& t = p->before.emplace_back();
    t.loan = o.loan;
    std::vector<std::pair<std::string, Real>> entries;
    TOLVS_RETURN_IF_ERROR(ReadLoanEntries(db, e, o.stored, &entries));
    for (const auto& [code, amount] : entries) {
      // With no recovery concept set for the class, every entry of the loan counts.
      if (o.recovery.empty() || code != o.recovery) t.taken += amount;
    }
    taken += t.taken;
  }
  // Never below zero: with a capacity of 800,000 and 500,000 plus 350,000 taken before, 0 is left,
  // not -50,000.
  p->left = std::max<Real>(p->capacity - taken, 0);
  return Status::Ok();
}

std::string JsonNumber(Real v) { return NumberText(v); }

}  // namespace

Status ReadPayFacts(Database& db, LoanExplanation* e) {
  PayFacts& p = e->pay;
  // Starts afresh, so a second call does not add to the loans and parts of the first.
  p = PayFacts();
  ShortfallQuery query;
  query.year = e->year;
  query.month = e->month;
  query.period = e->period;
  query.type = e->type;
  query.loan = e->loan;
  TOLVS_RETURN_IF_ERROR(ReadShortfall(db, query, &p.parts));
  // No shortfall rows means nothing was cut, and shown stays false.
  if (p.parts.empty()) return Status::Ok();
  p.shown = true;
  p.deferred =
      std::any_of(p.parts.begin(), p.parts.end(), [](const ShortfallEntry& s) { return s.deferred(); });
  // A deferred loan takes no capacity, so there is none to read.
  if (p.deferred) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(ReadCapacity(db, *e, &p));
  // Must follow ReadCapacity, because what is left is worked out from p.capacity.
  if (p.capped) TOLVS_RETURN_IF_ERROR(ReadTakenBefore(db, *e, &p));
  return Status::Ok();
}

std::vector<std::string> PayLines(const PayFacts& p) {
  std::vector<std::string> lines;
  if (!p.shown) return lines;
  if (p.deferred) {
    lines.push_back("deferred (APLZ for the period): nothing deducted, no capacity taken");
    for (const ShortfallEntry& s : p.parts) {
      // Deferred capital was part of the balance already, so only the other parts are described as
      // added to it.
      lines.push_back("  " + std::string(ShortfallPartName(s.part)) + " " + s.concept_code + ": computed " +
                      RealToText(s.computed) +
                      (s.part == "K" ? ", left on the balance; the term (MSP.TRANSCURRIDO) waits a period"
                                     : ", added to SLD.SALDO by the close (not overdue)"));
    }
    return lines;
  }
  if (p.capped) {
    lines.push_back("cut by the pay cap: capacity " + RealToText(p.capacity) + " = TNM.TOPE " +
                    RealToText(p.percent) + " % of NETO.VALOR " + RealToText(p.net_pay));
    std::string before = "  taken first, by CMP.PRIORIDAD, MSP.F_INICIO and MSP.N_PRESTAMO:";
    for (const PayTaken& t : p.before) before += " " + t.loan + " " + RealToText(t.taken);
    if (p.before.empty()) before += " no loan before this one";
    lines.push_back(before + "; left for this loan " + RealToText(p.left) +
                    ", taken late interest, insurance, interest, capital");
  } else {
    // The shortfall rows alone prove the cut; capped being false only means its figures could not
    // be read.
    lines.push_back("cut by the pay cap (TNM.TOPE or NETO.VALOR is no longer there to show the capacity)");
  }
  for (const ShortfallEntry& s : p.parts) {
    // Worked out from the two stored amounts: 300,000 computed and 120,000 deducted leaves
    // 180,000.
    const Real cut = s.computed - s.deducted;
    lines.push_back("  " + std::string(ShortfallPartName(s.part)) + " " + s.concept_code + ": computed " +
                    RealToText(s.computed) + ", deducted " + RealToText(s.deducted) + ", not deducted " +
                    RealToText(cut) +
                    (s.part == "K" ? ": overdue (SLD.SALDO_MORA) at the close"
                                   : ": added to SLD.SALDO and to SLD.SALDO_MORA at the close"));
  }
  return lines;
}

std::vector<std::string> PaySentences(const PayFacts& p) {
  std::vector<std::string> sentences;
  if (!p.shown) return sentences;
  if (p.deferred) {
    std::string s = "This loan was deferred this period: nothing was deducted.";
    for (const ShortfallEntry& e : p.parts) {
      // Deferred capital adds nothing to the debt, so it gets no sentence about an amount added.
      if (e.part == "K") continue;
      s += " The " + std::string(ShortfallPartName(e.part)) + " of " + GroupedAmount(e.computed) +
           " is added to what you owe.";
    }
    sentences.push_back(s + " The loan runs one installment longer.");
    return sentences;
  }
  std::string s = "Your pay could not bear all of this loan's deductions";
  if (p.capped) {
    s += ": at most " + GroupedAmount(p.percent) + " % of your net pay of " + GroupedAmount(p.net_pay) +
         ", that is " + GroupedAmount(p.capacity) + ", may go to loans";
    // The employee sees one sum for the earlier loans, where PayLines names each of them.
    Real before = 0;
    for (const PayTaken& t : p.before) before += t.taken;
    if (!p.before.empty()) s += ", and your loans deducted first took " + GroupedAmount(before);
  }
  sentences.push_back(s + ".");
  for (const ShortfallEntry& e : p.parts) {
    std::string name = ShortfallPartName(e.part);
    // The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    sentences.push_back(name + ": " + GroupedAmount(e.computed) + " due, " + GroupedAmount(e.deducted) +
                        " deducted; the " + GroupedAmount(e.computed - e.deducted) +
                        " not deducted is owed as overdue and charged late interest.");
  }
  return sentences;
}

std::string PayJson(const PayFacts& p) {
  // The text opens with a comma, so it can only follow another member of an object; the empty
  // string leaves that object valid.
  if (!p.shown) return "";
  std::string o = ", \"pay\": {\"deferred\": " + std::string(p.deferred ? "true" : "false");
  // Without a capacity these members are absent, not zero, so a reader can tell unknown from none.
  if (p.capped) {
    o += ", \"capacity\": " + JsonNumber(p.capacity) + ", \"percent\": " + JsonNumber(p.percent) +
         ", \"net_pay\": " + JsonNumber(p.net_pay) + ", \"taken_before\": [";
    for (std::size_t i = 0; i < p.before.size(); ++i) {
      o += (i ? ", " : "") + std::string("{\"loan\": ") + JsonString(p.before[i].loan) +
           ", \"taken\": " + JsonNumber(p.before[i].taken) + "}";
    }
    o += "], \"left\": " + JsonNumber(p.left);
  }
  o += ", \"parts\": [";
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    const ShortfallEntry& s = p.parts[i];
    // The reason is decided for each part from its own row, not from the loan's deferred flag.
    o += (i ? ", " : "") + std::string("{\"part\": ") + JsonString(ShortfallPartName(s.part)) +
         ", \"concept\": " + JsonString(s.concept_code) + ", \"computed\": " + JsonNumber(s.computed) +
         ", \"deducted\": " + JsonNumber(s.deducted) +
         ", \"reason\": " + JsonString(s.deferred() ? "deferral" : "cap") + "}";
  }
  return o + "]}";
}

}  // namespace tolvs::payroll
