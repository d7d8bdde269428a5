/*
 * Checks the payroll types and loan classes that a lint request covers by reading their lookup
 * rows with the record readers and turning what those refuse into findings. LintTypes takes the
 * types through TNM and, when a period is asked for, CPR. LintClasses collects class codes from
 * MSP, takes them through CMP and, for interest at a currency's rate, MNDC, then hands the whole
 * set to ReviewClasses. A refused value becomes a finding and the checks go on, while a failed
 * database call comes back as a Status and ends them. Both leave what they learn in the shared
 * LintLookups.
 */
#include <memory>
#include <set>

#include "host/text.h"
#include "payroll/lint/lint_checks.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// The payroll type asked for, or every payroll type of the loans in order.
Status TypesToLint(Database& db, const LintRequest& request, std::vector<std::string>* types) {
  // A type named in the request is taken as it is, even when no loan has it; LintType reports it
  // if TNM has no row for it.
  if (!request.type.empty()) {
    types->push_back(request.type);
    return Status::Ok();
  }
  return LoanTypes(db, types);
}

// One payroll type's TNM row, and the period's CPR row when a period is asked for.
Status LintType(Database& db, const LintRequest& request, const std::string& type, LintFindings& findings,
                LintLookups* lookups) {
  const std::string subject = "payroll type " + QuotedForMessage(type) + ": ";
  std::unique_ptr<Cursor> rows;
  bool found = false;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT * FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &rows));
  TOLVS_RETURN_IF_ERROR(rows->Next(&found));
  if (!found) {
    // An unknown type is a finding, not an error, so LintTypes goes on to the next type. CPR is
    // not asked about it.
    findings.Add(true, "", "", "TNM.TIPO_NOMINA", type,
                 "unknown payroll type " + QuotedForMessage(type) + ": it has no row in TNM");
    return Status::Ok();
  }
  // The entry is made only now that the TNM row exists, so an unknown type gets none here. The
  // reference is filled in two steps: the type's row below, the period's row further down.
  TypeRows& known = lookups->types[type];
  FieldReader tnm("payroll type ", type);
  RowReader<TnmRecord>(*rows).Read(*rows, known.type, tnm);
  findings.AddRefusals(tnm.refusals(), "", "", subject);
  // Year 0 stands for a request without a period: the TNM row is then the whole check, and
  // known.period stays as it was made.
  if (request.year == 0) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT * FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
               {Value::Of(type), Value::Of(int64_t{request.year}), Value::Of(int64_t{request.month}),
                Value::Of(int64_t{request.period})},
               &rows));
  TOLVS_RETURN_IF_ERROR(rows->Next(&found));
  if (!found) {
    findings.Add(true, "", "", "CPR.TIPO_NOMINA", type,
                 "payroll type " + QuotedForMessage(type) + " has no period " +
                     PayPeriod{request.year, request.month, request.period}.Name() + " in CPR");
    return Status::Ok();
  }
  // A second reader keeps the refusals of the CPR row apart from those of TNM, which are already
  // among the findings.
  FieldReader cpr("payroll type ", type);
  RowReader<CprRecord>(*rows).Read(*rows, known.period, cpr);
  findings.AddRefusals(cpr.refusals(), "", "", subject);
  // The two days are compared only when the reader refused nothing, so a refused date is not
  // reported a second time as a missing one. A day of 0 or less counts as missing. A period from 1
  // to 30 April passes, a period of a single day passes too, and one from 30 to 1 April is a
  // finding.
  if (cpr.refusals().empty() &&
      (known.period.F_Ini <= 0 || known.period.F_Fin <= 0 || known.period.F_Fin < known.period.F_Ini)) {
    findings.Add(true, "", "", "CPR.F_FIN", std::nullopt,
                 subject + "the period " + PayPeriod{request.year, request.month, request.period}.Name() +
                     " in CPR needs a first day F_INI and a last day F_FIN not before it");
  }
  return Status::Ok();
}

// The class codes of the loans of the request's type(s), trailing spaces aside.
Status ClassesToLint(Database& db, const LintRequest& request, std::set<std::string>* codes) {
  std::unique_ptr<Cursor> rows;
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT DISTINCT CLASE_PRE FROM MSP", {}, &rows));
  } else {
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT DISTINCT CLASE_PRE FROM MSP WHERE TIPO_NOMINA = ?",
                                   {Value::Of(request.type)}, &rows));
  }
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    // DISTINCT works on the stored text, so "A1" and "A1 " arrive as two rows; trimmed, they fall
    // together in the set and the class is linted once. The set also puts the codes in order,
    // whatever order the query answers in.
    codes->emplace(RTrim(rows->View(0).AsText()));
  }
}

// The rows of the currency the module reads for a class's late interest, every one through the reader.
Status LintCurrencyRows(Database& db, const std::string& class_code, std::string_view currency,
                        LintFindings& findings) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT * FROM MNDC WHERE ORIGEN = ? ORDER BY FECHA", {Value::Of(currency)}, &rows));
  // The row reader is built from the first row and kept for the rest of the cursor. A currency
  // without rows leaves it empty and adds no finding here.
  std::optional<RowReader<MndcRow>> reader;
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    if (!reader) reader.emplace(*rows);
    // The record and the field reader are new for each row; a reader kept across rows would hand
    // the refusals of earlier rows to AddRefusals again.
    MndcRow row;
    FieldReader fields("loan class ", class_code, ", a row of MNDC");
    reader->Read(*rows, row, fields);
    findings.AddRefusals(fields.refusals(), "", class_code,
                         "loan class " + QuotedForMessage(class_code) + ", a row of MNDC: ");
  }
}

// One class's CMP row read as the run reads it, and its currency's rates when its late interest is at a
// currency's rate. A class without a row is named with each of its loans instead.
Status LintClassRow(Database& db, const std::string& code, LintFindings& findings, LintLookups* lookups) {
  const std::string subject = "loan class " + QuotedForMessage(code) + ": ";
  std::unique_ptr<Cursor> rows;
  bool found = false;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT * FROM CMP WHERE CLASE_PRE = ?", {Value::Of(code)}, &rows));
  TOLVS_RETURN_IF_ERROR(rows->Next(&found));
  if (!found) return Status::Ok();
  CmpRecord cmp;
  FieldReader reader("loan class ", code);
  RowReader<CmpRecord>(*rows).Read(*rows, cmp, reader);
  // Remembered apart from the findings, so that code holding the lookups can tell a class whose
  // row was refused from one that was read.
  if (!reader.refusals().empty()) lookups->unreadable_classes.insert(code);
  findings.AddRefusals(reader.refusals(), "", code, subject);
  // MNDC is read only after a CMP row without refusals, since the currency code comes from that
  // same row. Two classes on one currency both read its rows, and the findings then carry their
  // own class codes.
  if (EqualsFolded(cmp.TIPINT_IM, "Moneda") && reader.refusals().empty()) {
    TOLVS_RETURN_IF_ERROR(LintCurrencyRows(db, code, cmp.MONEDAINTM.trimmed(), findings));
  }
  return Status::Ok();
}

}  // namespace

Status LintTypes(Database& db, const LintRequest& request, LintFindings& findings, LintLookups* lookups) {
  std::vector<std::string> types;
  TOLVS_RETURN_IF_ERROR(TypesToLint(db, request, &types));
  // Stops at the first database error; findings added for earlier types stay in `findings`.
  for (const std::string& type : types) TOLVS_RETURN_IF_ERROR(LintType(db, request, type, findings, lookups));
  return Status::Ok();
}

Status LintClasses(Database& db, const LintRequest& request, LintFindings& findings, LintLookups* lookups) {
  std::set<std::string> codes;
  TOLVS_RETURN_IF_ERROR(ClassesToLint(db, request, &codes));
  for (const std::string& code : codes) TOLVS_RETURN_IF_ERROR(LintClassRow(db, code, findings, lookups));
  std::vector<ClassProblem> problems;
  // The review comes after the row checks and takes the trimmed codes, sorted and without
  // duplicates. It gets the codes without a CMP row as well, which LintClassRow passes over in
  // silence.
  TOLVS_RETURN_IF_ERROR(ReviewClasses(db, std::vector<std::string>(codes.begin(), codes.end()), request.year,
                                      request.month, &lookups->classes, &problems));
  for (ClassProblem& p : problems) findings.Add(p.error, "", p.class_code, p.field, p.value, p.message);
  return Status::Ok();
}

}  // namespace tolvs::payroll
