/*
 * Loads the pay rules of a run from the database and answers lookups on them. PayTerms::Read goes
 * first through the plan's types, for caps and deferrals, and then through its classes, for
 * priorities and recovery concepts; the lookups afterwards only search the maps it filled. An
 * absent column or table counts as a rule not in use, while a value that is present but unusable
 * ends Read with an error. NetPayProblem and ReadDeferrals hand back problem texts instead of
 * failing on them, so a caller can stop at the first or collect them all.
 */
#include "payroll/pay/pay_terms.h"

#include <algorithm>
#include <cmath>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/class_checks.h"

namespace tolvs::payroll {
namespace {

// An exact comparison: a column named in another letter case counts as absent.
bool Holds(const std::vector<std::string>& columns, const char* name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// A stored value as a message shows it.
std::string Shown(const ValueView& v) {
  // Text is quoted, so a message tells the text '12' from the number 12.
  if (v.kind == Value::Kind::Text) return QuotedForMessage(v.text);
  if (v.kind == Value::Kind::Real) return RealToText(v.real);
  return Value::Of(v.integer).AsText();
}

}  // namespace

// *pay is written even when there is a problem, as NaN for a value that is not numeric, so it may
// be used only when the result is empty. Text is refused even if it spells a number.
std::string NetPayProblem(const std::string& type, int64_t year, int64_t month, const std::string& employee,
                          const ValueView& v, Real* pay) {
  const Real value = v.kind == Value::Kind::Real      ? v.real
                     : v.kind == Value::Kind::Integer ? static_cast<Real>(v.integer)
                                                      : NAN;
  *pay = value;
  // NaN fails the first comparison and infinity the second. In the message below, -5 is finite and
  // is called below 0, while NaN and both infinities are called not a number.
  if (value >= 0 && std::isfinite(value)) return "";
  return "the net pay (NETO) of employee " + QuotedForMessage(employee) + " in " + QuotedForMessage(type) +
         " " + PeriodName(static_cast<int>(year), static_cast<int>(month)) + ": VALOR holds " +
         (v.is_null() ? std::string("no value") : Shown(v)) +
         (std::isfinite(value) ? ", which is below 0" : ", which is not a number");
}

// Each row gives at most one problem, and only a row without one adds its loan to *deferred. The
// Status reports failures of the database alone, so a caller has to look at *problems as well.
Status ReadDeferrals(Database& db, const std::string& type, const PayPeriod& period,
                     std::set<std::pair<std::string, std::string>>* deferred,
                     std::vector<std::string>* problems) {
  std::vector<Value> params{Value::Of(type)};
  std::string of_period;
  // The placeholders stand after the one for the type, so the parameters must be added in this
  // same order.
  if (period.year != 0) {
    of_period = " AND A.ANO = ? AND A.MES = ? AND A.PERIODO = ?";
    params.push_back(Value::Of(int64_t{period.year}));
    params.push_back(Value::Of(int64_t{period.month}));
    params.push_back(Value::Of(int64_t{period.number}));
  }
  std::unique_ptr<Cursor> rows;
  // The LEFT JOINs keep a deferral whose loan or period is missing; an inner join would hide the
  // very rows to be reported. Column 3 is null when MSP has no such loan, column 5 when CPR has no
  // such period.
  TOLVS_RETURN_IF_ERROR(db.Query(
      "SELECT A.N_PRESTAMO, A.ANO, A.MES, M.N_PRESTAMO, M.TIPO_NOMINA, C.TIPO_NOMINA, A.PERIODO FROM " +
          std::string(kDeferralTable) +
          " A LEFT JOIN MSP M ON M.N_PRESTAMO = A.N_PRESTAMO LEFT JOIN CPR C ON C.TIPO_NOMINA = "
          "A.TIPO_NOMINA "
          "AND C.ANO = A.ANO AND C.MES = A.MES AND C.PERIODO = A.PERIODO WHERE A.TIPO_NOMINA = ?" +
          of_period + " ORDER BY A.ANO, A.MES, A.PERIODO, A.N_PRESTAMO",
      params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const std::string loan = rows->View(0).AsText();
    const ValueView y = rows->View(1), m = rows->View(2);
    // A row whose ANO or MES is not an integer is named by the stored values instead of a period
    // name.
    const std::string when = y.kind == Value::Kind::Integer && m.kind == Value::Kind::Integer
                                 ? PayPeriod{static_cast<int>(y.integer), static_cast<int>(m.integer),
                                             static_cast<int>(rows->View(6).integer)}
                                       .Name()
                                 : "ANO " + Shown(y) + ", MES " + Shown(m);
    const std::string row = "the deferral (APLZ) of loan " + QuotedForMessage(loan) + " in " +
                            QuotedForMessage(type) + " " + when;
    const std::string of_type(RTrim(rows->View(4).AsText()));
    // The missing loan is tested first: its type is null as well and would otherwise be reported
    // as a wrong payroll type.
    if (rows->View(3).is_null()) {
      problems->push_back(row + ": MSP has no loan " + QuotedForMessage(loan) + "; nothing can be deferred");
    } else if (of_type != type) {
      problems->push_back(row + ": the loan is of payroll type " + QuotedForMessage(of_type) +
                          ", so no run of type " + QuotedForMessage(type) + " computes it");
    } else if (rows->View(5).is_null()) {
      problems->push_back(row + ": payroll type " + QuotedForMessage(type) + " has no such period in CPR");
    } else if (deferred != nullptr) {
      // The loan number goes in as APLZ stores it, and Deferred finds it only under exactly that
      // text.
      deferred->emplace(type, loan);
    }
  }
}

// No TOPE column, no row of the type and a null TOPE all leave the cap empty. A TOPE of 0 is
// different: it is a cap, with a capacity of 0.
Status ReadTypeCap(Database& db, const std::string& type, const PayPeriod& period, TypeCap* cap) {
  *cap = TypeCap();
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("TNM", &columns));
  if (!Holds(columns, "TOPE")) return Status::Ok();
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT TOPE FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &found, &row));
  if (!found || row[0].is_null()) return Status::Ok();
  const ValueView v = ValueView::Of(row[0]);
  const Real percent = v.kind == Value::Kind::Real      ? v.real
                       : v.kind == Value::Kind::Integer ? static_cast<Real>(v.integer)
                                                        : NAN;
  const std::string at = "payroll type " + QuotedForMessage(type) + ": TNM.TOPE holds " + Shown(v);
  // Tested before the range, which NaN would fail too, so that text in TOPE gets the message that
  // fits it.
  if (std::isnan(percent)) return Status::Error(at + ", which is not a number (a percent from 0 to 100)");
  if (!(percent >= 0 && percent <= 100))
    return Status::Error(at + ", which is not a percent from 0 to 100 of the net pay");
  // Set before NETO is looked at, so the caller can tell a cap without net pay from no cap and
  // warn about it.
  cap->percent = percent;
  std::vector<std::string> net;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kNetPayTable, &net));
  // An empty column list is taken to mean that the table does not exist, and the query below would
  // fail on it.
  if (net.empty()) return Status::Ok();
  // Asks only whether a row exists; the amounts are checked when they are read for the run.
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT 1 FROM " + std::string(kNetPayTable) +
                                     " WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ? LIMIT 1",
                                 {Value::Of(type), Value::Of(int64_t{period.year}),
                                  Value::Of(int64_t{period.month}), Value::Of(int64_t{period.number})},
                                 &found, &row));
  cap->has_net_pay = found;
  return Status::Ok();
}

// Nothing is cleared first, so it belongs on a fresh object: a second call would add to the
// deferrals and warnings of the first. After an error the maps are only partly filled.
Status PayTerms::Read(Database& db, const PeriodPlan& plan) {
  std::vector<std::string> deferrals;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kDeferralTable, &deferrals));
  for (const auto& [type, rows] : plan.types) {
    TypeCap& cap = caps_[type];
    TOLVS_RETURN_IF_ERROR(ReadTypeCap(db, type, plan.period(), &cap));
    // A warning, not an error: capped() is false for such a type, and its loans go through
    // uncapped.
    if (cap.percent && !cap.has_net_pay) {
      warnings_.push_back("payroll type " + QuotedForMessage(type) + " has a cap (TNM.TOPE " +
                          RealToText(*cap.percent) + ") but NETO holds no net pay of " +
                          plan.period().Name() + ": nothing is capped");
    }
    if (deferrals.empty()) continue;
    std::vector<std::string> problems;
    // Of the period, and a deferral of any period the type does not have, which would never be applied.
    TOLVS_RETURN_IF_ERROR(ReadDeferrals(db, type, plan.period(), &deferred_, &problems));
    // Passes no set, so a deferral of another period can raise a problem but never defers a loan
    // in this run. Problems of the plan's own period were added before and are therefore reported
    // first.
    TOLVS_RETURN_IF_ERROR(ReadDeferrals(db, type, PayPeriod{}, nullptr, &problems));
    if (!problems.empty()) return Status::Error(problems.front());
  }
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CMP", &columns));
  const bool priorities = Holds(columns, "PRIORIDAD"), recoveries = Holds(columns, "CPTO_REC");
  if (!priorities && !recoveries) return Status::Ok();
  // Every concept the run's classes post, so that a recovery concept posted as one of them is refused.
  std::map<std::string, std::string> posted;  // code as posted -> "loan class 'X', CMP.CPTO_K"
  for (const auto& [code, facts] : plan.classes) {
    if (!facts.found) continue;
    const CmpRecord& cmp = facts.record;
    for (const auto& [field, stored] :
         {std::pair<const char*, std::string_view>{"CMP.CPTO_K", cmp.CPTO_K.trimmed()},
          {"CMP.CPTO_I", cmp.CPTO_I.trimmed()},
          {"CMP.CPTO_S", cmp.CPTO_S.trimmed()},
          {"CMP.CPTO_IM", cmp.Cpto_iM.trimmed()}}) {
      if (stored.empty()) continue;
      // Cut like the recovery concept below, so the two can be compared. emplace keeps the first
      // class and field that post a code, and the message names that one.
      posted.emplace(std::string(RTrim(stored.substr(0, std::min(stored.size(), kPostedCodeBytes)))),
                     "loan class " + QuotedForMessage(code) + ", " + field);
    }
  }
  for (const auto& [code, facts] : plan.classes) {
    ClassPay& pay = classes_[code];
    std::unique_ptr<Cursor> rows;
    // Selecting NULL for an absent column keeps the priority at position 0 and the recovery
    // concept at position 1.
    TOLVS_RETURN_IF_ERROR(db.Query(std::string("SELECT ") + (priorities ? "PRIORIDAD" : "NULL") + ", " +
                                       (recoveries ? "CPTO_REC" : "NULL") + " FROM CMP WHERE CLASE_PRE = ?",
                                   {Value::Of(code)}, &rows));
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    // Leaves the class with no priority and no recovery concept.
    if (!has_row) continue;
    const ValueView priority = rows->View(0), recovery = rows->View(1);
    const std::string at = "loan class " + QuotedForMessage(code) + ": ";
    // A Real is accepted when it is whole: 3.0 becomes 3 and 2.5 is refused. Below 1e15 a double
    // still holds each whole number exactly; the bound also refuses infinity, which equals its own
    // floor.
    if (priority.kind == Value::Kind::Integer) {
      pay.priority = static_cast<long>(priority.integer);
    } else if (priority.kind == Value::Kind::Real && priority.real == std::floor(priority.real) &&
               std::abs(priority.real) < 1e15) {
      pay.priority = static_cast<long>(priority.real);
    } else if (!priority.is_null()) {
      return Status::Error(at + "CMP.PRIORIDAD holds " + Shown(priority) + ", which is not a whole number");
    }
    if (recovery.kind != Value::Kind::Text && !recovery.is_null())
      return Status::Error(at + "CMP.CPTO_REC holds " + Shown(recovery) + ", which is not a concept code");
    const std::string_view stored = RTrim(recovery.text);
    if (recovery.is_null() || stored.empty()) continue;
    // Checked before the cut, because half a multibyte character would make an unreadable code.
    if (CutSplitsCharacter(stored, kPostedCodeBytes)) {
      return Status::Error(at + "CMP.CPTO_REC holds " + QuotedForMessage(stored) + ", whose first " +
                           std::to_string(kPostedCodeBytes) +
                           " bytes, the code an entry keeps, would split a character");
    }
    pay.recovery = std::string(RTrim(stored.substr(0, std::min(stored.size(), kPostedCodeBytes))));
    // With 4 bytes kept, CPTO_REC "MORA1" becomes "MORA" and collides with a CPTO_IM of "MORA2",
    // even in another class of the plan. Recovery concepts are not entered in posted, so two
    // classes may share one.
    const auto other = posted.find(pay.recovery);
    if (other != posted.end()) {
      return Status::Error(at + "CMP.CPTO_REC " + QuotedForMessage(stored) + " is posted as " +
                           QuotedForMessage(pay.recovery) + ", as " + other->second +
                           " is: the arrears recovered would merge with those amounts");
    }
  }
  return Status::Ok();
}

// A type outside the plan gets a static empty cap, so the returned reference is valid for any
// argument.
const TypeCap& PayTerms::Cap(const std::string& type) const {
  static const TypeCap none;
  const auto found = caps_.find(type);
  return found == caps_.end() ? none : found->second;
}

bool PayTerms::AnyCapped() const {
  return std::any_of(caps_.begin(), caps_.end(), [](const auto& c) { return c.second.capped(); });
}

bool PayTerms::Deferred(const std::string& type, const std::string& loan) const {
  return deferred_.contains({type, loan});
}

// An unknown class has no priority and no recovery concept, which means its arrears are not
// recovered.
const ClassPay& PayTerms::Class(const std::string& code) const {
  static const ClassPay none;
  const auto found = classes_.find(code);
  return found == classes_.end() ? none : found->second;
}

}  // namespace tolvs::payroll
