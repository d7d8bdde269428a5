/*
 * Brings a loan's events from the payroll database into a scratch one, reads them back in period
 * order and puts them into words. CopyLoanEvents comes first, as it creates the scratch table that
 * the other two database functions query; a proposed prepayment is then added there, so a later
 * read returns it like any stored event. The text functions work on the events read and touch no
 * database: a short form for labels and a full sentence for the employee.
 */
#include "payroll/schedule/schedule_events.h"

#include <cmath>
#include <memory>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/explain/explanation_plain.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/row_statements.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// EVT.CLASE_EVT of the events this host applies beside the prepayment.
constexpr const char* kShownSettlement = "LIQF";
constexpr const char* kShownRateChange = "TASA";

// Accepts a whole number as well as a real, so a stored 5 becomes 5.0. Null, text or any other
// kind gives no value, which the wording shows as "(no value)" and not as 0.
std::optional<double> AmountOf(const Value& v) {
  if (v.kind == Value::Kind::Real) return v.real;
  if (v.kind == Value::Kind::Integer) return static_cast<double>(v.integer);
  return std::nullopt;
}

// ", term kept", ", installment kept", or nothing when MANTIENE holds neither.
std::string KeptText(const ScheduleEvent& e) {
  // Brings its own leading comma, so callers can append it without checking whether it is empty.
  const std::string keeps = EventKeeps(e);
  return keeps.empty() ? "" : ", " + keeps + " kept";
}

// Plain number for the short form; GroupedValue is its counterpart for sentences.
std::string ValueText(const ScheduleEvent& e) { return e.value ? NumberText(*e.value) : "(no value)"; }
std::string GroupedValue(const ScheduleEvent& e) { return e.value ? GroupedAmount(*e.value) : "(no value)"; }

}  // namespace

// Only reads from db. A failure part way leaves the rows copied so far in scratch.
Status CopyLoanEvents(Database& db, Database& scratch, const std::string& loan) {
  // Done before looking at db, so later queries find the table in scratch even when db has nothing
  // to copy.
  TOLVS_RETURN_IF_ERROR(CreateEventsTable(scratch));
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  // No columns means there is no events table to read, which counts as a loan without events and
  // not as an error.
  if (columns.empty()) return Status::Ok();
  const TableSpec& table = EventsTable();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query(SelectRowsStatement(table) + " WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &rows));
  // Select, insert and the size of values all come from the same table spec, so column i of a row
  // read is parameter i of the row written.
  const std::string insert = InsertRowStatement(table);
  std::vector<Value> values(table.columns.size());
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = rows->Get(static_cast<int>(i));
    TOLVS_RETURN_IF_ERROR(scratch.Execute(insert, values));
  }
}

// Replaces what *events held; after an error it may hold the rows read up to then. The recorded
// flag is not a column, so each event keeps the struct's default for it, even a row added by
// AddProposedPrepayment.
Status ReadScheduleEvents(Database& scratch, const std::string& loan, std::vector<ScheduleEvent>* events) {
  events->clear();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      scratch.Query("SELECT ANO, MES, CLASE_EVT, VALOR, MANTIENE FROM EVT WHERE N_PRESTAMO = ? ORDER BY ANO, "
                    "MES, CLASE_EVT",
                    {Value::Of(loan)}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    ScheduleEvent e;
    e.year = static_cast<int>(rows->Get(0).integer);
    e.month = static_cast<int>(rows->Get(1).integer);
    // Trailing blanks are cut because the kind is later compared for equality: "TASA" padded with
    // spaces would otherwise be worded as an unknown event.
    e.kind = std::string(RTrim(rows->Get(2).AsText()));
    e.value = AmountOf(rows->Get(3));
    // A null becomes the empty string, which EventKeeps reads as keeping neither.
    e.keeps = rows->Get(4).is_null() ? "" : std::string(RTrim(rows->Get(4).AsText()));
    events->push_back(std::move(e));
  }
}

Status AddProposedPrepayment(Database& scratch, const std::string& loan, const ProposedPrepayment& proposed) {
  // Built before the checks because both refusals begin with it, so it must also cope with an
  // amount that is infinite or not a number.
  const std::string what =
      "--prepay " +
      (std::isfinite(proposed.amount) ? NumberText(proposed.amount) : RealToText(proposed.amount)) +
      " --in " + PeriodName(proposed.year, proposed.month) + " for loan " + QuotedForMessage(loan);
  if (!std::isfinite(proposed.amount) || !(proposed.amount > 0))
    return Status::Error(what + " is not a prepayment: it takes an amount above 0");
  // Serves twice: as the lookup's four parameters and as the first four values of the insert. Its
  // order must fit both statements.
  const std::vector<Value> key = {Value::Of(loan), Value::Of(int64_t{proposed.year}),
                                  Value::Of(int64_t{proposed.month}), Value::Of(kPrepaymentEvent)};
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(
      scratch, "SELECT VALOR FROM EVT WHERE N_PRESTAMO = ? AND ANO = ? AND MES = ? AND CLASE_EVT = ?", key,
      &found, &row));
  // One prepayment per loan and period is the rule, so a second is refused and neither added to
  // the first nor put in its place.
  if (found) {
    return Status::Error(what + ": a prepayment of " + row[0].AsText() +
                         " is recorded for that period already; one a period is applied");
  }
  // The amount and what is kept must follow the key in this order, to match the insert's column
  // list.
  std::vector<Value> values = key;
  values.push_back(Value::Of(proposed.amount));
  values.push_back(Value::Of(proposed.keep_term ? kKeepTerm : kKeepInstallment));
  return scratch.Execute(
      "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES (?, ?, ?, ?, ?, ?)", values);
}

// Turns the stored code into the word that EventSentence compares with, so a change of wording
// here has to be made there too. An unknown code gives the empty string.
std::string EventKeeps(const ScheduleEvent& e) {
  if (e.keeps == kKeepTerm) return "term";
  if (e.keeps == kKeepInstallment) return "installment";
  return "";
}

std::string EventText(const ScheduleEvent& e) {
  std::string text;
  if (e.kind == kPrepaymentEvent) {
    text = "prepayment " + ValueText(e) + KeptText(e);
  } else if (e.kind == kShownSettlement) {
    text = "final settlement";
  } else if (e.kind == kShownRateChange) {
    text = "rate " + ValueText(e) + "% a year" + KeptText(e);
  } else {
    // A kind without wording of its own is still shown, by its code and with its value if it has
    // one, so no event drops out of the chart.
    text = "event " + EscapedWhole(e.kind) + (e.value ? " " + NumberText(*e.value) : "") + KeptText(e);
  }
  return e.recorded ? text : text + " (not recorded)";
}

std::string EventSentence(const ScheduleEvent& e) {
  const std::string month = PeriodName(e.year, e.month);
  const std::string keeps = EventKeeps(e);
  std::string sentence;
  if (e.kind == kPrepaymentEvent) {
    sentence = "In " + month + " you pay " + GroupedValue(e) + " off the loan ahead of time" +
               (keeps == "term"          ? "; you keep the term, so your installment is lowered from the "
                                           "next month to pay the rest over the installments left."
                : keeps == "installment" ? "; you keep your installment, so the loan is paid off sooner."
                                         : ".");
  } else if (e.kind == kShownSettlement) {
    // A settlement's value and kept code are left out, since the sentence speaks of the whole
    // balance.
    sentence = "In " + month + " the loan is settled: that month's pay deducts the whole balance left.";
  } else if (e.kind == kShownRateChange) {
    sentence = "From " + month + " the interest rate is " + GroupedValue(e) + " % a year" +
               (keeps == "term"          ? "; your installment is worked out again at that rate over the "
                                           "installments left."
                : keeps == "installment" ? "; your installment stays as it is."
                                         : ".");
  } else {
    sentence = "In " + month + " an event of kind " + QuotedForMessage(e.kind) + " is recorded for the loan.";
  }
  // Worded for a prepayment whatever the kind, so only a prepayment should carry recorded as
  // false.
  if (!e.recorded) sentence += " This prepayment is not recorded: it is shown to see what it would do.";
  return sentence;
}

// Joins the short forms with "; " in the order given; an empty list gives an empty string.
std::string EventsText(const std::vector<ScheduleEvent>& events) {
  std::string text;
  for (const ScheduleEvent& e : events) text += (text.empty() ? "" : "; ") + EventText(e);
  return text;
}

}  // namespace tolvs::payroll
