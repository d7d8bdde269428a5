// The loan events a schedule shows: the EVT rows of the loan that its scratch copy carries (applied there by
// the run and the close of their period, as on the payroll), and a prepayment asked for on the command line
// that is added to the scratch copy only, to show its effect before it is recorded.
#ifndef TOLVS_PAYROLL_SCHEDULE_SCHEDULE_EVENTS_H_
#define TOLVS_PAYROLL_SCHEDULE_SCHEDULE_EVENTS_H_

#include <optional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// One event of a loan in one period, as EVT holds it.
struct ScheduleEvent {
  int year = 0, month = 0;
  std::string kind;             // EVT.CLASE_EVT: PREP, LIQF, TASA, or a kind this host does not know
  std::optional<double> value;  // EVT.VALOR: a prepayment's amount, a rate change's new MSP.I (% a year)
  std::string keeps;            // EVT.MANTIENE: CUOTA, PLAZO or empty
  bool recorded = true;         // false: asked for with --prepay, on the scratch copy only
};

// A prepayment not recorded, shown by a schedule as if EVT held it.
struct ProposedPrepayment {
  double amount = 0;  // currency units
  int year = 0, month = 0;
  bool keep_term = false;  // else the installment is kept
};

// Creates EVT on the scratch copy and copies the loan's rows into it; a payroll without EVT has none.
Status CopyLoanEvents(Database& db, Database& scratch, const std::string& loan);

// The loan's events on the scratch copy, by period and kind. Values are taken as stored: an amount or a
// MANTIENE that a close would refuse is refused by that close, naming the loan, when the schedule gets there.
Status ReadScheduleEvents(Database& scratch, const std::string& loan, std::vector<ScheduleEvent>* events);

// Adds `proposed` to the scratch copy's EVT. Refuses, naming the loan and the period, an amount that is not
// above 0 and a period for which EVT holds a prepayment of the loan already.
Status AddProposedPrepayment(Database& scratch, const std::string& loan, const ProposedPrepayment& proposed);

// What the event is, in a few words for a table, a CSV cell or a chart's label: "prepayment 1000000, term
// kept", "final settlement", "rate 18% a year, installment kept"; "(not recorded)" after one asked for with
// --prepay.
std::string EventText(const ScheduleEvent& event);
// The same in the employee's words, a sentence for the statement.
std::string EventSentence(const ScheduleEvent& event);
// What it keeps, as JSON names it: "installment", "term", or "" when MANTIENE holds neither.
std::string EventKeeps(const ScheduleEvent& event);
// The events' texts of one period, joined by "; ".
std::string EventsText(const std::vector<ScheduleEvent>& events);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_SCHEDULE_EVENTS_H_
