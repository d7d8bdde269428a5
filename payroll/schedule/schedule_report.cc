/*
 * Renders a finished schedule to a stream in one of three forms and computes nothing but the
 * column totals. One pass sums the periods first, then the format picks a branch: CSV and JSON
 * return early, and whatever other format name comes in falls through to the table. CSV and JSON
 * write amounts in the exact form, the table in the host's number text. The net pay setting
 * decides in all three whether the amounts not deducted and the overdue part appear. The payoff
 * and the events outside the schedule's periods go into the table and JSON, not into CSV.
 */
#include "payroll/schedule/schedule_report.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/schedule_events.h"

namespace tolvs::payroll {
namespace {

// A number in the shortest form that reads back as the same double.
std::string Exact(double v) { return Value::Of(v).AsText(); }

// Quotes and escapes text as a JSON string. Bytes of 0x80 and above pass through unchanged, so the
// caller must have checked that the text is UTF-8.
std::string JsonText(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned: where plain char is signed, a byte of 0x80 or more would be negative, pass
  // the c < 0x20 test and be escaped as a control character.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Amounts that add up over periods. The opening, closing and overdue figures are balances at a
// point in time, so they have no sum here.
struct Totals {
  double interest = 0, capital = 0, insurance = 0, late_interest = 0, total = 0, not_deducted = 0;
};

// Adds the stored doubles without rounding them; a schedule without periods gives zeros.
Totals Sum(const Schedule& s) {
  Totals t;
  for (const SchedulePeriod& p : s.periods) {
    t.interest += p.interest;
    t.capital += p.capital;
    t.insurance += p.insurance;
    t.late_interest += p.late_interest;
    t.total += p.total;
    t.not_deducted += p.not_deducted;
  }
  return t;
}

// What the schedule says of its payoff, after "loan N: K periods": when the balance is paid, and whether the
// late interest on the overdue part goes on after it.
std::string PayoffText(const Schedule& s) {
  // An unpaid schedule ends its text here, so late_after_payoff is not looked at; JSON writes that
  // field whether or not the loan is paid.
  if (!s.paid) return ", not paid within them";
  std::string text = ", paid in " + PeriodName(s.paid_year, s.paid_month);
  switch (s.late_after_payoff) {
    case LateAfterPayoff::kNone:
      break;
    case LateAfterPayoff::kEnds:
      // late_end is the first period without late interest, hence "the period before" it in the
      // text.
      text +=
          "; late interest on the overdue part (SLD.SALDO_MORA) goes on after it, through the period "
          "before " +
          PeriodName(s.late_end_year, s.late_end_month);
      break;
    case LateAfterPayoff::kDoesNotEnd:
      text +=
          "; late interest on the overdue part (SLD.SALDO_MORA) goes on after it and does not end within "
          "these periods: a close does not lower the overdue part";
      break;
  }
  return text;
}

// The period's name as a JSON string, or null when `known` is false, in which case year and month
// are not read.
std::string JsonPeriod(bool known, int year, int month) {
  return known ? "\"" + PeriodName(year, month) + "\"" : "null";
}

// One event as a JSON object. A missing value and an empty EventKeeps both become null, so a
// reader can tell no amount from an amount of 0. The kind goes in as stored, which is why
// EventsAreUtf8 has to pass first.
std::string JsonEvent(const ScheduleEvent& e) {
  const std::string keeps = EventKeeps(e);
  return "{\"period\": \"" + PeriodName(e.year, e.month) + "\", \"kind\": " + JsonText(e.kind) +
         ", \"value\": " + (e.value ? Exact(*e.value) : "null") +
         ", \"keeps\": " + (keeps.empty() ? "null" : JsonText(keeps)) +
         ", \"recorded\": " + (e.recorded ? "true" : "false") + ", \"text\": " + JsonText(EventText(e)) + "}";
}

std::string JsonEvents(const std::vector<ScheduleEvent>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? ", " : "") + JsonEvent(events[i]);
  return out + "]";
}

// A kind of event that is not UTF-8 cannot go into JSON.
bool EventsAreUtf8(const Schedule& s) {
  for (const SchedulePeriod& p : s.periods) {
    for (const ScheduleEvent& e : p.events) {
      if (!IsUtf8(e.kind)) return false;
    }
  }
  // The events outside the periods are written to JSON too, so they need the same check as those
  // inside.
  for (const auto* list : {&s.after_end, &s.before_start}) {
    for (const ScheduleEvent& e : *list) {
      if (!IsUtf8(e.kind)) return false;
    }
  }
  return true;
}

}  // namespace

Status PrintSchedule(const Schedule& s, const std::string& format, std::ostream& out) {
  const Totals t = Sum(s);
  if (format == "csv") {
    // With a net pay, what was not deducted and the overdue part follow the closing balance.
    out << "period,made_up,interest_days,opening_balance,interest,capital,insurance,late_interest,total,"
           "closing_balance,"
        << (s.net_pay ? "not_deducted,overdue," : "") << "installments_left,rate_carried,event\n";
    for (const SchedulePeriod& p : s.periods) {
      out << PeriodName(p.year, p.month) << "," << (p.made_up ? "yes" : "no") << "," << p.interest_days << ","
          << Exact(p.opening) << "," << Exact(p.interest) << "," << Exact(p.capital) << ","
          << Exact(p.insurance) << "," << Exact(p.late_interest) << "," << Exact(p.total) << ","
          << Exact(p.closing) << ","
          << (s.net_pay ? Exact(p.not_deducted) + "," + Exact(p.overdue) + "," : "")
          << Exact(p.installments_left) << "," << (p.rate_carried ? "yes" : "no") << ","
          << CsvField(EventsText(p.events)) << "\n";
    }
    out << "total,,,," << Exact(t.interest) << "," << Exact(t.capital) << "," << Exact(t.insurance) << ","
        << Exact(t.late_interest) << "," << Exact(t.total) << ","
        << (s.net_pay ? "," + Exact(t.not_deducted) + ",," : "") << ",,,\n";
    return Status::Ok();
  }
  if (format == "json") {
    // Both UTF-8 checks come before the first write, so a refused schedule leaves nothing on
    // `out`, not half a JSON document.
    if (Utf8Characters(s.loan) == std::string_view::npos || Utf8Characters(s.type) == std::string_view::npos)
      return Status::Error("loan " + QuotedForMessage(s.loan) +
                           ": its number or payroll type is not UTF-8, "
                           "which JSON cannot carry");
    if (!EventsAreUtf8(s)) {
      return Status::Error("loan " + QuotedForMessage(s.loan) +
                           ": a kind of event in EVT.CLASE_EVT is not UTF-8, which JSON cannot carry");
    }
    // late_interest_ends is null unless the state is "ends"; otherwise it names the first period
    // without late interest, not the last one with it.
    out << "{\"loan\": " << JsonText(s.loan) << ", \"type\": " << JsonText(s.type)
        << ", \"paid\": " << (s.paid ? "true" : "false")
        << ", \"paid_in\": " << JsonPeriod(s.paid, s.paid_year, s.paid_month)
        << ", \"late_interest_after_payoff\": "
        << (s.late_after_payoff == LateAfterPayoff::kNone   ? "\"none\""
            : s.late_after_payoff == LateAfterPayoff::kEnds ? "\"ends\""
                                                            : "\"does not end\"")
        << ", \"late_interest_ends\": "
        << JsonPeriod(s.late_after_payoff == LateAfterPayoff::kEnds, s.late_end_year, s.late_end_month)
        << ", \"periods\": [";
    for (std::size_t i = 0; i < s.periods.size(); ++i) {
      const SchedulePeriod& p = s.periods[i];
      // The separator goes before the object, so no comma trails the last one: the first period
      // gets a line break alone, later ones a comma and a line break.
      out << (i ? ",\n  " : "\n  ") << "{\"period\": \"" << PeriodName(p.year, p.month)
          << "\", \"made_up\": " << (p.made_up ? "true" : "false")
          << ", \"interest_days\": " << p.interest_days << ", \"opening_balance\": " << Exact(p.opening)
          << ", \"interest\": " << Exact(p.interest) << ", \"capital\": " << Exact(p.capital)
          << ", \"insurance\": " << Exact(p.insurance) << ", \"late_interest\": " << Exact(p.late_interest)
          << ", \"total\": " << Exact(p.total) << ", \"closing_balance\": " << Exact(p.closing)
          << (s.net_pay
                  ? ", \"not_deducted\": " + Exact(p.not_deducted) + ", \"overdue\": " + Exact(p.overdue)
                  : "")
          << ", \"installments_left\": " << Exact(p.installments_left)
          << ", \"rate_carried\": " << (p.rate_carried ? "true" : "false")
          << ", \"event\": " << (p.events.empty() ? "null" : JsonText(EventsText(p.events)))
          << ", \"events\": " << JsonEvents(p.events) << "}";
    }
    // With a net pay the totals gain not_deducted but no overdue, which is a balance carried from
    // period to period.
    out << "],\n \"totals\": {\"interest\": " << Exact(t.interest) << ", \"capital\": " << Exact(t.capital)
        << ", \"insurance\": " << Exact(t.insurance) << ", \"late_interest\": " << Exact(t.late_interest)
        << ", \"total\": " << Exact(t.total)
        << (s.net_pay ? ", \"not_deducted\": " + Exact(t.not_deducted) : "")
        << "},\n \"events_after_end\": " << JsonEvents(s.after_end)
        << ", \"events_before_start\": " << JsonEvents(s.before_start) << "}\n";
    return Status::Ok();
  }
  // The table's columns: the period left-aligned, the numbers right-aligned, each at least its width and
  // as wide as its text (an amount near the largest double has over 300 digits).
  // With a net pay, "not ded." (what was not deducted) and "overdue" follow "closing".
  const auto row = [&out, &s](std::vector<std::string> cells) {
    // One width per column, matching the header's cells: 11 without a net pay, 13 with it. A row
    // may have fewer cells but not more, since cells index this array. The event comes last with
    // width 0, so its text takes the room it needs.
    static constexpr std::size_t kWidths[] = {8, 4, 16, 14, 14, 12, 12, 14, 16, 8, 0};
    static constexpr std::size_t kPaidWidths[] = {8, 4, 16, 14, 14, 12, 12, 14, 16, 14, 14, 8, 0};
    const std::size_t* widths = s.net_pay ? kPaidWidths : kWidths;
    // Cells 1 up to but not including this index are right-aligned: 1 to 9 without a net pay,
    // where 9 is "left", and 1 to 11 with it, where "left" has moved to 11.
    const std::size_t numbers = s.net_pay ? 12 : 10;  // the columns after the period up to the event
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i)
      line += (i ? " " : "") + Cell(cells[i], widths[i], i > 0 && i < numbers);
    // Trimming drops the separator that an empty event cell leaves at the end of the line.
    out << RTrim(line) << "\n";
  };
  // The cells of a row with the net pay's two after "closing" (its ninth cell), when they are shown.
  const auto with_pay = [&s](std::vector<std::string> cells, const std::string& not_deducted,
                             const std::string& overdue) {
    // Inserting at index 9 puts the pair right after "closing" at index 8 and moves "left" and the
    // event to 11 and 12. The header and the period rows both go through here, which keeps them in
    // step; a new column before "closing" would need this index changed.
    if (s.net_pay && cells.size() >= 9) cells.insert(cells.begin() + 9, {not_deducted, overdue});
    return cells;
  };
  row(with_pay({"period", "days", "opening", "interest", "capital", "insurance", "late int.", "total",
                "closing", "left", "event"},
               "not ded.", "overdue"));
  // Remember whether a mark was put on some period, so that its footnote below the table appears
  // only when there is something to explain.
  bool any_made_up = false, any_carried = false;
  for (const SchedulePeriod& p : s.periods) {
    any_made_up = any_made_up || p.made_up;
    any_carried = any_carried || p.rate_carried;
    row(with_pay(
        {PeriodName(p.year, p.month) + (p.made_up ? "*" : "") + (p.rate_carried ? "^" : ""),
         std::to_string(p.interest_days), RealToText(p.opening), RealToText(p.interest),
         RealToText(p.capital), RealToText(p.insurance), RealToText(p.late_interest), RealToText(p.total),
         RealToText(p.closing), RealToText(p.installments_left), EscapedWhole(EventsText(p.events))},
        RealToText(p.not_deducted), RealToText(p.overdue)));
  }
  std::vector<std::string> totals = {"total",
                                     "",
                                     "",
                                     RealToText(t.interest),
                                     RealToText(t.capital),
                                     RealToText(t.insurance),
                                     RealToText(t.late_interest),
                                     RealToText(t.total)};
  // The totals row stops at "total", index 7, too short for with_pay to extend. The empty cell
  // fills "closing" at index 8, so the sum lands at index 9 under "not ded."; the overdue column
  // stays blank.
  if (s.net_pay) totals.insert(totals.end(), {"", RealToText(t.not_deducted)});
  row(totals);
  // Summary line made of the count and the payoff text, such as "loan 7: 12 periods, not paid
  // within them".
  out << "loan " << EscapedWhole(s.loan) << ": " << s.periods.size() << " period"
      << (s.periods.size() == 1 ? "" : "s") << PayoffText(s) << "\n";
  if (any_made_up) out << "* not in CPR: the period's days follow the type's last period before it\n";
  if (any_carried) out << "^ past the currency's last rate in MNDC: its last known rate is taken\n";
  for (const ScheduleEvent& e : s.before_start) {
    out << "recorded for " << PeriodName(e.year, e.month)
        << ", an open period before the schedule's first, left out with it: " << EscapedWhole(EventText(e))
        << "\n";
  }
  for (const ScheduleEvent& e : s.after_end) {
    out << "recorded for " << PeriodName(e.year, e.month)
        << ", after the schedule's last period: " << EscapedWhole(EventText(e)) << "\n";
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
