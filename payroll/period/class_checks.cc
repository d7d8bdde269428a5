/*
 * Reviews the CMP rows of a list of loan classes and turns what is wrong in them into errors and
 * warnings. ReviewClasses does the work: for each class it reads the row, compares its concept
 * codes with those of the classes before it, then looks up the currency rate and the insurance
 * concept's variables, filling one ClassFacts per code. Problems go into a list and do not stop
 * it. CheckClasses runs the same review and turns that list into one verdict.
 */
#include "payroll/period/class_checks.h"

#include <memory>

#include "host/number_text.h"
#include "host/text.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// Who first claimed a posted code, with the full stored text, so that a clash found in a later
// class can name both sides.
struct PostedCode {
  std::string class_code;
  std::string field;
  std::string stored;
};

// A missing row is Ok with *found false. A row that holds a refused value leaves *found true and
// returns the reader's error, so a caller must look at both the status and *found.
Status ReadClass(Database& db, const std::string& code, CmpRecord* record, bool* found) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT * FROM CMP WHERE CLASE_PRE = ?", {Value::Of(code)}, &rows));
  TOLVS_RETURN_IF_ERROR(rows->Next(found));
  if (!*found) return Status::Ok();
  FieldReader reader("loan class ", code);
  RowReader<CmpRecord>(*rows).Read(*rows, *record, reader);
  return reader.status();
}

// Counts the rates from the first day of the month up to, but not including, the first day of the
// next, so the month's length does not matter. For year 2024 and month 12 the upper bound is built
// from 2025 and month 1.
Status HasRateInMonth(Database& db, std::string_view currency, int year, int month, bool* has) {
  const int next_year = month == 12 ? year + 1 : year;
  const int next_month = month == 12 ? 1 : month + 1;
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT count(*) FROM MNDC WHERE ORIGEN = ? AND FECHA >= ? AND FECHA < ?",
                                 {Value::Of(currency), Value::Of(PeriodName(year, month) + "-01"),
                                  Value::Of(PeriodName(next_year, next_month) + "-01")},
                                 &rows));
  bool row = false;
  TOLVS_RETURN_IF_ERROR(rows->Next(&row));
  *has = row && rows->Get(0).integer > 0;
  return Status::Ok();
}

// The appraisal codes of an insurance concept (its CAVA<guarantee> variables): the module keeps the first
// kAppraisalCodeBytes bytes of one, which must not split a character and, cut, finds no appraisal.
constexpr std::size_t kAppraisalCodeBytes = 20;

Status CheckAppraisalCodes(Database& db, const std::string& class_code, std::string_view concept_code,
                           std::vector<ClassProblem>* problems) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT VARIABLE, VALOR FROM CPTVAR WHERE CONCEPTO = ? AND VARIABLE LIKE 'CAVA%'",
               {Value::Of(concept_code)}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const std::string variable = rows->View(0).AsText();
    // Trailing spaces go before the length is measured, so padding alone cannot push a code past
    // the limit.
    const std::string value(RTrim(rows->View(1).AsText()));
    const std::string named = "loan class " + QuotedForMessage(class_code) + ": concept variable " +
                              QuotedForMessage(std::string(concept_code) + " " + variable) + " holds " +
                              QuotedForMessage(value);
    const std::string field = "CPTVAR.VALOR (" + std::string(concept_code) + " " + variable + ")";
    // The split test comes first because a split code is also too long and would otherwise get
    // only the warning. A value of 20 bytes passes, one of 21 single-byte characters gets the
    // warning, and a two-byte character lying on bytes 20 and 21 is an error.
    if (CutSplitsCharacter(value, kAppraisalCodeBytes)) {
      problems->push_back({true, class_code, field, value,
                           named + ", whose first " + std::to_string(kAppraisalCodeBytes) +
                               " bytes, the appraisal code the module looks up, would split a character"});
    } else if (value.size() > kAppraisalCodeBytes) {
      problems->push_back(
          {false, class_code, field, value,
           named + ", longer than the " + std::to_string(kAppraisalCodeBytes) +
               " bytes of an appraisal code (DCPT.CNSDCP): its appraisals are looked up by the "
               "first " +
               std::to_string(kAppraisalCodeBytes)});
    }
  }
}

// A concept without the variable gets a factor of 0, the same as one that stores 0; ReviewClasses
// takes both as not insuring property.
Status PropertyFactor(Database& db, std::string_view concept_code, Real* factor) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT VALOR FROM CPTVAR WHERE CONCEPTO = ? AND VARIABLE = 'Fct_Seg_Inm'",
                                 {Value::Of(concept_code)}, &rows));
  bool row = false;
  TOLVS_RETURN_IF_ERROR(rows->Next(&row));
  *factor = row ? ReadNumber(rows->View(0).AsText()) : 0;
  return Status::Ok();
}

}  // namespace

Status ReviewClasses(Database& db, const std::vector<std::string>& class_codes, int year, int month,
                     std::map<std::string, ClassFacts>* classes, std::vector<ClassProblem>* problems) {
  // Shared by all classes of the call, so a clash is found between two classes as well as between
  // two fields of one class.
  std::map<std::string, PostedCode> posted;  // by the code as posted
  for (const std::string& code : class_codes) {
    ClassFacts& facts = (*classes)[code];
    CmpRecord& cmp = facts.record;
    // A class whose row cannot be read fails its first loan, which names the loan too.
    if (!ReadClass(db, code, &cmp, &facts.found).ok()) facts.found = false;
    // The entry stays in *classes with found false, so a caller looking the class up still gets an
    // answer.
    if (!facts.found) continue;
    // These are views into facts.record, which lives in the map entry and so outlasts the loop
    // below.
    const std::pair<const char*, std::string_view> codes[] = {
        {"CMP.CPTO_K", cmp.CPTO_K.trimmed()},
        {"CMP.CPTO_I", cmp.CPTO_I.trimmed()},
        {"CMP.CPTO_S", cmp.CPTO_S.trimmed()},
        {"CMP.CPTO_IM", cmp.Cpto_iM.trimmed()},
    };
    for (const auto& [field, stored] : codes) {
      if (stored.empty()) continue;
      const std::string value(stored);
      if (CutSplitsCharacter(stored, kPostedCodeBytes)) {
        problems->push_back({true, code, field, value,
                             "loan class " + QuotedForMessage(code) + ": " + field + " holds " +
                                 QuotedForMessage(stored) + ", whose first " +
                                 std::to_string(kPostedCodeBytes) +
                                 " bytes, the code an entry keeps, would split a character"});
        continue;
      }
      // Trimming follows the cut: 'ABCDE' is posted as 'ABCD', and 'AB  X' as 'AB', which then
      // clashes with a stored 'AB'.
      const std::string as_posted(RTrim(stored.substr(0, kPostedCodeBytes)));
      if (stored.size() > kPostedCodeBytes) {
        problems->push_back({false, code, field, value,
                             "loan class '" + code + "': " + field + " '" + value +
                                 "' is posted as its first " + std::to_string(kPostedCodeBytes) +
                                 " bytes, '" + as_posted + "'"});
      }
      // emplace keeps the first holder. The same stored code in several classes is no clash, but
      // 'ABCD2' after 'ABCD1' is an error that names the class and field of 'ABCD1'.
      auto [other, added] = posted.emplace(as_posted, PostedCode{code, field, value});
      if (!added && other->second.stored != stored) {
        problems->push_back(
            {true, code, field, value,
             "concept codes '" + other->second.stored + "' (loan class '" + other->second.class_code + "', " +
                 other->second.field + ") and '" + value + "' (loan class '" + code + "', " + field +
                 ") are both posted as '" + as_posted + "', so their amounts would merge; an entry keeps " +
                 std::to_string(kPostedCodeBytes) + " bytes of a code: make them differ there"});
      }
    }
    // A year of 0 means that no period was given, so there is no month to look for a rate in.
    if (EqualsFolded(cmp.TIPINT_IM, "Moneda") && year != 0) {
      bool has_rate = false;
      TOLVS_RETURN_IF_ERROR(HasRateInMonth(db, cmp.MONEDAINTM.trimmed(), year, month, &has_rate));
      facts.no_currency_rate = !has_rate;
    }
    if (!cmp.CPTO_S.blank()) {
      Real factor = 0;
      TOLVS_RETURN_IF_ERROR(PropertyFactor(db, cmp.CPTO_S.trimmed(), &factor));
      facts.property_insured = factor != 0;
      TOLVS_RETURN_IF_ERROR(CheckAppraisalCodes(db, code, cmp.CPTO_S.trimmed(), problems));
    }
  }
  return Status::Ok();
}

// Problems are taken in the order found: warnings before the first error reach *warnings, later
// ones do not. *classes is filled in either case.
Status CheckClasses(Database& db, const std::vector<std::string>& class_codes, int year, int month,
                    std::map<std::string, ClassFacts>* classes, std::vector<std::string>* warnings) {
  std::vector<ClassProblem> problems;
  TOLVS_RETURN_IF_ERROR(ReviewClasses(db, class_codes, year, month, classes, &problems));
  for (const ClassProblem& p : problems) {
    if (p.error) return Status::Error(p.message);
    warnings->push_back(p.message);
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
