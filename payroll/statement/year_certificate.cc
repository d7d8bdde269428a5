/*
 * Adds up, loan by loan, the interest and insurance of one year's closed periods, and writes the
 * result as HTML, CSV or JSON. ReadYearCertificate fills the YearCertificate from the same loan
 * terms and periods that the statement is built on, inside one read transaction. CertificateText
 * then works from that struct alone, without the database, so one reading can be written in
 * several formats.
 */
#include "payroll/statement/year_certificate.h"

#include "payroll/explain/explanation_plain.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/statement/employee_statement.h"
#include "payroll/statement/statement_formats.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The names of employee, loan and class are stored text and go through HtmlText; the year and the
// counts are integers and need no escaping.
std::string Html(const YearCertificate& c) {
  const std::string year = std::to_string(c.year);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Interest and "
      "insurance paid in " +
      year +
      "</title>\n<style>\nbody { font-family: sans-serif; margin: 2em; }\n"
      "table { border-collapse: collapse; }\nth, td { padding: 0.25em 0.7em; border-bottom: 1px solid "
      "#ccc; }\nth { text-align: left; }\n.amount { text-align: right; white-space: nowrap; }\n"
      "tr.total td { font-weight: bold; border-top: 2px solid #333; }\n@page { size: A4; margin: "
      "15mm; }\n</style>\n</head>\n<body>\n<h1>Interest and insurance paid in " +
      year + "</h1>\n";
  out += "<p>Employee " + HtmlText(c.employee) + ". From the payroll periods of " + year +
         " that are closed; a period not closed yet is not counted.</p>\n";
  out +=
      "<table>\n<thead><tr><th>Loan</th><th>Class</th><th class=\"amount\">Closed periods</th>"
      "<th class=\"amount\">Interest</th><th class=\"amount\">Insurance</th></tr></thead>\n<tbody>\n";
  // The totals are added from the amounts themselves, not from their printed form, and are not
  // kept in the certificate: the CSV and JSON carry only the figures by loan.
  double interest = 0, insurance = 0;
  for (const CertifiedLoan& l : c.loans) {
    out += "<tr><td>" + HtmlText(l.loan) + "</td><td>" + HtmlText(l.loan_class) +
           "</td><td class=\"amount\">" + std::to_string(l.closed_periods) + "</td><td class=\"amount\">" +
           GroupedAmount(l.interest) + "</td><td class=\"amount\">" + GroupedAmount(l.insurance) +
           "</td></tr>\n";
    interest += l.interest;
    insurance += l.insurance;
  }
  out += "<tr class=\"total\"><td>Total</td><td></td><td></td><td class=\"amount\">" +
         GroupedAmount(interest) + "</td><td class=\"amount\">" + GroupedAmount(insurance) +
         "</td></tr>\n</tbody></table>\n";
  return out + "</body>\n</html>\n";
}

}  // namespace

// Fills the caller's struct as it goes, so after an error it may hold only some of the loans and
// must not be used.
Status ReadYearCertificate(Database& db, const std::string& employee, int year, YearCertificate* out) {
  out->employee = employee;
  out->year = year;
  // A struct used for an earlier reading would otherwise keep its old loans in front of the new
  // ones.
  out->loans.clear();
  // Must outlive the reads below. No commit follows because nothing is written; the guard's
  // destructor ends the transaction on each way out, errors included.
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  std::vector<StatementTerms> terms;
  TOLVS_RETURN_IF_ERROR(ReadLoanTerms(db, employee, &terms));
  for (const StatementTerms& t : terms) {
    std::vector<StatementPeriod> periods;
    TOLVS_RETURN_IF_ERROR(ReadLoanPeriods(db, t, &periods));
    // Names only the two strings; the count and both sums start from the zeros in the struct's
    // declaration.
    CertifiedLoan loan{t.loan, t.loan_class};
    for (const StatementPeriod& p : periods) {
      // For 2023, a closed period of 2023 with interest 10, an open one of 2023 with 7 and a
      // closed one of 2022 with 9 give one closed period and interest 10.
      if (!p.closed || p.year != year) continue;
      ++loan.closed_periods;
      loan.interest += p.interest;
      loan.insurance += p.insurance;
    }
    // Added even when no period counted, so a loan without closed periods in the year is listed
    // with zeros. The move comes last, as the loan's strings may be gone after it.
    out->loans.push_back(std::move(loan));
  }
  return Status::Ok();
}

// Writes into the caller's string directly, so the text may be used only when the status is ok:
// JSON can fail at a later loan with the earlier ones already written.
Status CertificateText(const YearCertificate& c, const std::string& format, std::string* text) {
  if (format == "html") {
    *text = Html(c);
    return Status::Ok();
  }
  if (format == "csv") {
    *text = "employee,year,loan,class,closed_periods,interest,insurance\n";
    for (const CertifiedLoan& l : c.loans) {
      *text += CsvField(c.employee) + "," + std::to_string(c.year) + "," + CsvField(l.loan) + "," +
               CsvField(l.loan_class) + "," + std::to_string(l.closed_periods) + "," +
               NumberText(l.interest) + "," + NumberText(l.insurance) + "\n";
    }
    return Status::Ok();
  }
  // Only JSON needs this check, so it stands after the HTML and CSV branches have returned.
  if (!IsUtf8(c.employee))
    return Status::Error("employee " + QuotedForMessage(c.employee) +
                         " is not UTF-8, which JSON cannot carry");
  *text =
      "{\"employee\": " + JsonString(c.employee) + ", \"year\": " + std::to_string(c.year) + ", \"loans\": [";
  for (std::size_t i = 0; i < c.loans.size(); ++i) {
    const CertifiedLoan& l = c.loans[i];
    // Both strings are tested before either is written, and the loan is quoted for the message
    // because its own number may be the text that failed.
    if (!IsUtf8(l.loan) || !IsUtf8(l.loan_class))
      return Status::Error("loan " + QuotedForMessage(l.loan) +
                           ": its stored text is not UTF-8, which JSON cannot carry");
    *text += (i ? ", " : "") + std::string("{\"loan\": ") + JsonString(l.loan) +
             ", \"class\": " + JsonString(l.loan_class) +
             ", \"closed_periods\": " + std::to_string(l.closed_periods) +
             ", \"interest\": " + NumberText(l.interest) + ", \"insurance\": " + NumberText(l.insurance) +
             "}";
  }
  *text += "]}\n";
  return Status::Ok();
}

}  // namespace tolvs::payroll
