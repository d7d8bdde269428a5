/*
 * Builds the statement page as one string, loan by loan: a table of terms, a table of deductions,
 * then the explained deduction and the schedule ahead with its chart. StatementHtml drives the
 * helpers, which return or append finished markup, and it hands the page over only when each loan
 * has succeeded. Stored text must pass through HtmlText before it reaches the markup, because the
 * cell and row helpers insert what they are given unchanged. Ahead is the one step that can fail,
 * through the chart, and its error goes back with the loan's number added.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "payroll/explain/explanation_plain.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/schedule_chart.h"
#include "payroll/schedule/schedule_events.h"
#include "payroll/statement/statement_formats.h"

namespace tolvs::payroll {
namespace {

// Print: A4 pages, each loan from a new page, tables kept whole where they fit.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 2em; color: #111; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.3em; border-bottom: 2px solid #333; padding-bottom: 0.2em; }
h3 { font-size: 1.05em; margin-top: 1.4em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { padding: 0.25em 0.7em; border-bottom: 1px solid #ccc; }
th { text-align: left; background: #eee; }
td.amount, th.amount { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.total td { font-weight: bold; border-top: 2px solid #333; }
figure { margin: 0.5em 0; }
figure svg { max-width: 100%; height: auto; }
.note { color: #444; }
@page { size: A4; margin: 15mm; }
@media print {
  body { margin: 0; }
  section.loan + section.loan { break-before: page; page-break-before: always; }
  table, figure { break-inside: avoid; page-break-inside: avoid; }
  th { background: none; }
}
)";

// Gives the whole cell, tags included, so callers join the results without adding a td of their
// own.
std::string Amount(double v) { return "<td class=\"amount\">" + GroupedAmount(v) + "</td>"; }

// Both arguments go into the markup as they are, so a caller passing stored text escapes it first,
// as Terms does for the class and the start.
std::string Row(const std::string& name, const std::string& value) {
  return "<tr><th>" + name + "</th><td class=\"amount\">" + value + "</td></tr>\n";
}

std::string Terms(const StatementTerms& t) {
  std::string out = "<table class=\"terms\">\n";
  out += Row("Class", HtmlText(t.loan_class));
  // The dash stands for a missing start date, so the row stays and the table keeps its shape.
  out += Row("Started", HtmlText(t.start.empty() ? "-" : t.start));
  out += Row("Principal", GroupedAmount(t.principal));
  out += Row("Rate", GroupedAmount(t.rate) + " % a year");
  out += Row("Installment", GroupedAmount(t.installment));
  out += Row("Term", std::to_string(t.term) + " days");
  out += Row("Installments left", t.installments_left ? GroupedAmount(*t.installments_left) : "-");
  out += Row("Balance now", GroupedAmount(t.balance));
  // The row appears only when something is overdue; the amount is a part of the balance above it,
  // not an addition to it.
  if (t.overdue != 0) out += Row("Of it overdue (not deducted when due)", GroupedAmount(t.overdue));
  return out + "</table>\n";
}

// Works in two passes: the first finds which optional columns have anything to show, the second
// writes the rows and adds up the totals. Header, rows and total row must test the same two flags,
// or the cells slip out from under their headings.
std::string Deductions(const LoanStatement& loan) {
  bool other = false, held = false;
  for (const StatementPeriod& p : loan.periods) {
    // The two amounts share a column but are tested one by one. With other 50 and recovered -50
    // their sum is 0, yet the column is still shown, because something did happen in that period.
    other = other || p.other != 0 || p.recovered != 0;
    held = held || p.not_deducted != 0 || p.deferred != 0;
  }
  std::string out =
      "<h3>Deductions</h3>\n<table class=\"deductions\">\n<thead><tr><th>Period</th><th>State</th>"
      "<th class=\"amount\">Capital</th><th class=\"amount\">Interest</th><th class=\"amount\">Insurance</th>"
      "<th class=\"amount\">Late interest</th>" +
      std::string(other ? "<th class=\"amount\">Other</th>" : "") + "<th class=\"amount\">Total</th>" +
      std::string(held ? "<th class=\"amount\">Not deducted (owed)</th><th class=\"amount\">Deferred</th>"
                       : "") +
      "<th class=\"amount\">Balance after</th></tr></thead>\n<tbody>\n";
  // A period serves as the accumulator for the total row; only its amounts are used, not its month
  // or state.
  StatementPeriod sum;
  for (const StatementPeriod& p : loan.periods) {
    out += "<tr><td>" + PeriodName(p.year, p.month) + "</td><td>" + (p.closed ? "closed" : "not closed yet") +
           "</td>" + Amount(p.capital) + Amount(p.interest) + Amount(p.insurance) + Amount(p.late_interest) +
           (other ? Amount(p.other + p.recovered) : "") + Amount(p.total) +
           (held ? Amount(p.not_deducted) + Amount(p.deferred) : "") +
           (p.balance_after ? Amount(*p.balance_after) : "<td class=\"amount\">-</td>") + "</tr>\n";
    sum.capital += p.capital;
    sum.interest += p.interest;
    sum.insurance += p.insurance;
    sum.late_interest += p.late_interest;
    // Holds both amounts, to match the cell above: other 10 and recovered 5 show as 15 and add 15
    // here. The total row therefore prints sum.other alone, and adding a recovered sum there would
    // count it twice.
    sum.other += p.other + p.recovered;
    sum.total += p.total;
    sum.not_deducted += p.not_deducted;
    sum.deferred += p.deferred;
  }
  // With no periods the table built so far is dropped and a note is returned in its place.
  if (loan.periods.empty())
    return "<h3>Deductions</h3>\n<p class=\"note\">No deductions in these months.</p>\n";
  // The last cell stays empty, since balances after successive periods are states of one debt and
  // their sum means nothing.
  out += "<tr class=\"total\"><td>Total</td><td></td>" + Amount(sum.capital) + Amount(sum.interest) +
         Amount(sum.insurance) + Amount(sum.late_interest) + (other ? Amount(sum.other) : "") +
         Amount(sum.total) + (held ? Amount(sum.not_deducted) + Amount(sum.deferred) : "") +
         "<td></td></tr>\n";
  return out + "</tbody></table>\n";
}

// Appends straight to the page being built, so an error can leave it with half a section;
// StatementHtml then returns without handing the page over.
Status Ahead(const LoanStatement& loan, std::string* out) {
  if (!loan.next_explained.empty()) {
    *out += "<h3>Your next deduction, explained</h3>\n<ul class=\"explained\">\n";
    for (const std::string& sentence : loan.next_explained) *out += "<li>" + HtmlText(sentence) + "</li>\n";
    *out += "</ul>\n";
  }
  *out += "<h3>Ahead</h3>\n";
  if (!loan.has_ahead) {
    *out += "<p class=\"note\">" + HtmlText(loan.ahead_note) + "</p>\n";
    return Status::Ok();
  }
  const Schedule& s = loan.ahead;
  // Leaves before back() below, which is undefined on an empty vector, and before a chart is asked
  // for with nothing to draw.
  if (s.periods.empty()) {
    *out += "<p class=\"note\">No periods ahead.</p>\n";
    return Status::Ok();
  }
  const SchedulePeriod& last = s.periods.back();
  *out += "<p class=\"payoff\">" +
          (s.paid ? "Paid off in " + PeriodName(last.year, last.month) + ", after " +
                        std::to_string(s.periods.size()) + " more periods."
                  : "Not paid off within the " + std::to_string(s.periods.size()) + " periods projected.") +
          "</p>\n";
  // Also decides whether the table below gets its Event column. The test is on the whole schedule,
  // not on one period, so a row without an event still gets an empty cell and stays aligned.
  const std::vector<ScheduleEvent> events = EventsAhead(s);
  if (!events.empty()) {
    *out += "<ul class=\"events\">\n";
    for (const ScheduleEvent& e : events) *out += "<li>" + HtmlText(EventSentence(e)) + "</li>\n";
    *out += "</ul>\n";
  }
  std::string svg;
  TOLVS_RETURN_IF_ERROR(ScheduleChart(s, &svg));
  // Inline in the page, the chart goes without its XML declaration.
  if (const std::size_t start = svg.find("<svg"); start != std::string::npos) svg.erase(0, start);
  *out += "<figure>" + svg + "</figure>\n";
  *out +=
      "<table class=\"ahead\">\n<thead><tr><th>Period</th><th class=\"amount\">Capital</th>"
      "<th class=\"amount\">Interest</th><th class=\"amount\">Insurance</th>"
      "<th class=\"amount\">Late interest</th><th class=\"amount\">Total</th>"
      "<th class=\"amount\">Balance after</th>" +
      std::string(events.empty() ? "" : "<th>Event</th>") + "</tr></thead>\n<tbody>\n";
  // Remembers whether a row was starred, so the footnote is printed once and only when there is a
  // star to explain.
  bool made_up = false;
  for (const SchedulePeriod& p : s.periods) {
    made_up = made_up || p.made_up;
    *out += "<tr><td>" + PeriodName(p.year, p.month) + (p.made_up ? " *" : "") + "</td>" + Amount(p.capital) +
            Amount(p.interest) + Amount(p.insurance) + Amount(p.late_interest) + Amount(p.total) +
            Amount(p.closing) + (events.empty() ? "" : "<td>" + HtmlText(EventsText(p.events)) + "</td>") +
            "</tr>\n";
  }
  *out += "</tbody></table>\n";
  if (made_up) {
    *out +=
        "<p class=\"note\">* Not in the payroll calendar yet: its days follow the calendar's last period "
        "before it.</p>\n";
  }
  return Status::Ok();
}

}  // namespace

// The hex step comes first and the markup step second, over its result. Both kinds of quote are
// escaped, so the result also fits inside a quoted attribute.
std::string HtmlText(const std::string& text) {
  // Bytes outside ASCII of text that is not UTF-8 are shown as \xNN, all of them: nothing is cut.
  std::string shown;
  if (IsUtf8(text)) {
    shown = text;
  } else {
    // The unsigned type matters: where plain char is signed, the byte E9 would be negative, pass
    // the test below 0x80 and be copied raw. As unsigned it is 233 and comes out as \xE9.
    for (unsigned char c : text) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
  }
  std::string out;
  // Going byte by byte does not break UTF-8, whose multi-byte characters consist of bytes from
  // 0x80 up and so never match a markup character. Each input character is looked at once, so the
  // & of a replacement is not escaped again: a<b&c becomes a&lt;b&amp;c.
  for (char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Status StatementHtml(const EmployeeStatement& s, std::string* html) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Loan statement of " +
      HtmlText(s.employee) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  out += "<h1>Loan statement</h1>\n<p>Employee " + HtmlText(s.employee) + ": " +
         std::to_string(s.loans.size()) + (s.loans.size() == 1 ? " loan" : " loans") + ".</p>\n";
  // The loans must be sibling sections of class loan with nothing between them: the print style
  // starts a new page at a section that directly follows another, so the first loan stays on the
  // page with the heading.
  for (const LoanStatement& loan : s.loans) {
    out += "<section class=\"loan\">\n<h2>Loan " + HtmlText(loan.terms.loan) + "</h2>\n" + Terms(loan.terms) +
           Deductions(loan);
    // The chart's error does not have to know the loan; its number is added here, quoted for a
    // message.
    TOLVS_RETURN_IF_ERROR(Ahead(loan, &out).Context("loan " + QuotedForMessage(loan.terms.loan)));
    out += "</section>\n";
  }
  *html = out + "</body>\n</html>\n";
  return Status::Ok();
}

}  // namespace tolvs::payroll
