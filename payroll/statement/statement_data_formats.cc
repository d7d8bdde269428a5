// The statement as data: JSON with every figure a number, and CSV rows of a loan and period.
#include <string>
#include <vector>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/schedule_events.h"
#include "payroll/statement/statement_formats.h"

namespace tolvs::payroll {
namespace {

// Figures go out through NumberText, as plain numbers for programs to read; the page for people
// uses GroupedAmount instead.
std::string Num(double v) { return NumberText(v); }
// An absent value becomes the bare JSON word null, so a reader can tell it from a real 0. The CSV
// cannot use this helper: there an absent balance is an empty field.
std::string Maybe(const std::optional<double>& v) { return v ? NumberText(*v) : "null"; }

// StatementJson runs this before it writes anything of the loan, so a bad string stops the
// statement with an error that names the loan. A stored string newly added to the JSON needs its
// check here too.
bool TextIsUtf8(const LoanStatement& loan) {
  const StatementTerms& t = loan.terms;
  // The list holds pointers because a braced list of the strings themselves would copy each of
  // them.
  for (const std::string* text : {&t.loan, &t.employee, &t.loan_class, &t.type, &t.start, &loan.ahead_note}) {
    if (!IsUtf8(*text)) return false;
  }
  for (const std::string& sentence : loan.next_explained) {
    if (!IsUtf8(sentence)) return false;
  }
  // The event kinds are checked whether or not has_ahead is set.
  for (const ScheduleEvent& e : EventsAhead(loan.ahead)) {
    if (!IsUtf8(e.kind)) return false;
  }
  return true;
}

std::string PeriodJson(const StatementPeriod& p) {
  // The period name is set between quotes written by hand, while the type is stored text and goes
  // through JsonString for its quotes and escapes. The conditionals need their parentheses, since
  // + binds tighter than ?: and would otherwise take the whole text before it as the condition.
  return "{\"period\": \"" + PeriodName(p.year, p.month) + "\", \"type\": " + JsonString(p.type) +
         ", \"closed\": " + (p.closed ? "true" : "false") + ", \"capital\": " + Num(p.capital) +
         ", \"interest\": " + Num(p.interest) + ", \"insurance\": " + Num(p.insurance) +
         ", \"late_interest\": " + Num(p.late_interest) + ", \"recovered\": " + Num(p.recovered) +
         ", \"other\": " + Num(p.other) + ", \"total\": " + Num(p.total) +
         ", \"not_deducted\": " + Num(p.not_deducted) + ", \"deferred\": " + Num(p.deferred) +
         ", \"balance_after\": " + Maybe(p.balance_after) + "}";
}

// The events the schedule ahead applies, each with its words for the employee.
std::string EventJson(const ScheduleEvent& e) {
  // Kept in a local because it is used twice: once to test for empty, which is written as null,
  // and once as the value.
  const std::string keeps = EventKeeps(e);
  return "{\"period\": \"" + PeriodName(e.year, e.month) + "\", \"kind\": " + JsonString(e.kind) +
         ", \"value\": " + Maybe(e.value) + ", \"keeps\": " + (keeps.empty() ? "null" : JsonString(keeps)) +
         ", \"recorded\": " + (e.recorded ? "true" : "false") + ", \"text\": " + JsonString(EventText(e)) +
         ", \"sentence\": " + JsonString(EventSentence(e)) + "}";
}

std::string EventsJson(const std::vector<ScheduleEvent>& events) {
  std::string out = "[";
  // The separator goes before each element but the first, so two events give [a, b] and none give
  // [], with no trailing comma, which JSON forbids.
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? ", " : "") + EventJson(events[i]);
  return out + "]";
}

// Gives null for a loan without a schedule; StatementJson then writes the loan's ahead_note beside
// it.
std::string AheadJson(const LoanStatement& loan) {
  if (!loan.has_ahead) return "null";
  const Schedule& s = loan.ahead;
  // The std::string around the conditional is needed: both its neighbours are character literals,
  // and two of those cannot be joined with +.
  std::string out = "{\"paid\": " + std::string(s.paid ? "true" : "false") + ", \"payoff\": ";
  // The payoff is the last period of a paid schedule. The test for empty guards back(), which is
  // undefined on an empty vector; a paid schedule without periods therefore reads paid true and
  // payoff null.
  out += s.paid && !s.periods.empty()
             ? "\"" + PeriodName(s.periods.back().year, s.periods.back().month) + "\""
             : std::string("null");
  out += ", \"periods\": [";
  for (std::size_t i = 0; i < s.periods.size(); ++i) {
    const SchedulePeriod& p = s.periods[i];
    // The balance here is the period's closing figure and is written as a number in each row,
    // unlike the balance_after of a past period, which can be null.
    out += (i ? ", " : "") + std::string("{\"period\": \"") + PeriodName(p.year, p.month) +
           "\", \"made_up\": " + (p.made_up ? "true" : "false") + ", \"capital\": " + Num(p.capital) +
           ", \"interest\": " + Num(p.interest) + ", \"insurance\": " + Num(p.insurance) +
           ", \"late_interest\": " + Num(p.late_interest) + ", \"total\": " + Num(p.total) +
           ", \"balance_after\": " + Num(p.closing) + ", \"installments_left\": " + Num(p.installments_left) +
           ", \"event\": " + (p.events.empty() ? "null" : JsonString(EventsText(p.events))) + "}";
  }
  // The events appear twice in different forms: as one text inside the period they fall in, and
  // here as objects with their fields, for a reader that wants the values.
  return out + "], \"events\": " + EventsJson(EventsAhead(s)) + "}";
}

}  // namespace

// The text is built in a local and handed over only at the end, so on an error the caller's string
// keeps what it held.
Status StatementJson(const EmployeeStatement& s, std::string* json) {
  if (!IsUtf8(s.employee))
    return Status::Error("employee " + QuotedForMessage(s.employee) +
                         " is not UTF-8, which JSON cannot carry");
  std::string out = "{\"employee\": " + JsonString(s.employee) + ", \"loans\": [";
  for (std::size_t i = 0; i < s.loans.size(); ++i) {
    const LoanStatement& loan = s.loans[i];
    const StatementTerms& t = loan.terms;
    // Checked before the loan's first byte is added. One bad loan fails the whole statement; it is
    // not skipped, so a reader never gets a list with a loan silently left out.
    if (!TextIsUtf8(loan)) {
      return Status::Error("loan " + QuotedForMessage(t.loan) +
                           ": its stored text is not UTF-8, which JSON cannot carry");
    }
    // Line breaks stand only between JSON tokens, where they have no meaning, and put each loan on
    // a line of its own. An empty start date is written as null, not as an empty string.
    out += std::string(i ? ",\n " : "\n ") + "{\"loan\": " + JsonString(t.loan) +
           ", \"class\": " + JsonString(t.loan_class) + ", \"type\": " + JsonString(t.type) +
           ", \"start\": " + (t.start.empty() ? "null" : JsonString(t.start)) +
           ", \"principal\": " + Num(t.principal) + ", \"rate\": " + Num(t.rate) +
           ", \"installment\": " + Num(t.installment) + ", \"term_days\": " + std::to_string(t.term) +
           ", \"elapsed_days\": " + std::to_string(t.elapsed) +
           ", \"installments_left\": " + Maybe(t.installments_left) + ", \"balance\": " + Num(t.balance) +
           ", \"overdue\": " + Num(t.overdue) + ",\n  \"periods\": [";
    for (std::size_t j = 0; j < loan.periods.size(); ++j)
      out += (j ? ",\n   " : "\n   ") + PeriodJson(loan.periods[j]);
    // Of ahead and ahead_note exactly one is null: has_ahead decides both, here and in AheadJson.
    out += "],\n  \"ahead\": " + AheadJson(loan) +
           ", \"ahead_note\": " + (loan.has_ahead ? "null" : JsonString(loan.ahead_note)) +
           ",\n  \"next_explained\": [";
    for (std::size_t j = 0; j < loan.next_explained.size(); ++j)
      out += (j ? ", " : "") + JsonString(loan.next_explained[j]);
    out += "]}";
  }
  *json = out + "]}\n";
  return Status::Ok();
}

// Past and projected periods share one header, so both kinds of row must fill the same 16 columns
// in the same order. A new column has to be added to the header and to both row expressions.
Status StatementCsv(const EmployeeStatement& s, std::string* csv) {
  std::string out =
      "employee,loan,period,type,state,capital,interest,insurance,late_interest,other,total,balance_after,"
      "recovered,not_deducted,deferred,event\n";
  const std::string employee = CsvField(s.employee);
  for (const LoanStatement& loan : s.loans) {
    // The two leading fields are the same for each row of the loan, so they are quoted once and
    // reused.
    const std::string head = employee + "," + CsvField(loan.terms.loan) + ",";
    for (const StatementPeriod& p : loan.periods) {
      // The row ends in a comma because its last column, event, is empty for a past period. The
      // amounts do not follow the JSON order: recovered comes after balance_after here.
      out += head + PeriodName(p.year, p.month) + "," + CsvField(p.type) + "," +
             (p.closed ? "closed" : "run") + "," + Num(p.capital) + "," + Num(p.interest) + "," +
             Num(p.insurance) + "," + Num(p.late_interest) + "," + Num(p.other) + "," + Num(p.total) + "," +
             (p.balance_after ? Num(*p.balance_after) : "") + "," + Num(p.recovered) + "," +
             Num(p.not_deducted) + "," + Num(p.deferred) + ",\n";
    }
    // A loan without a schedule adds no ahead rows, and its ahead_note does not appear in the CSV.
    if (!loan.has_ahead) continue;
    for (const SchedulePeriod& p : loan.ahead.periods) {
      // The type comes from the schedule as a whole, since it is not taken from the single
      // periods. The literal zeros fill other, recovered, not_deducted and deferred, which a
      // projected row has no figures for, and keep the event in the 16th column.
      out += head + PeriodName(p.year, p.month) + "," + CsvField(loan.ahead.type) + ",ahead," +
             Num(p.capital) + "," + Num(p.interest) + "," + Num(p.insurance) + "," + Num(p.late_interest) +
             ",0," + Num(p.total) + "," + Num(p.closing) + ",0,0,0," + CsvField(EventsText(p.events)) + "\n";
    }
  }
  *csv = out;
  return Status::Ok();
}

}  // namespace tolvs::payroll
