/*
 * Examines the stored payroll data of one payroll type, or of all, and lists what a run would
 * refuse or leave undeducted. LintPayroll checks the period and the schema, opens a read
 * transaction and hands over to Lint. Lint first gathers the facts that loans share (generation
 * type, payroll types, classes, NULL terms), then tests each scanned loan against them, and last
 * searches the other tables for keys that end in spaces. Bad data becomes a Finding and the work
 * goes on; a failed Status means that the lint itself could not finish.
 */
#include "payroll/period/data_lint.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/adapter/host_reads.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/loan_source.h"
#include "payroll/period/not_deducted.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The bytes of an appraisal code the module keeps (DCPT.CNSDCP).
constexpr std::size_t kAppraisalCodeBytes = 20;

// An int argument would be ambiguous between this overload and the double one, as neither
// conversion is better, so callers widen whole numbers with long{...} first.
std::string Quoted(long value) { return "'" + std::to_string(value) + "'"; }
std::string Quoted(double value) { return "'" + RealToText(value) + "'"; }

// Carries the state of one lint. It keeps references to the request and to the caller's list, so
// both must outlive it. The early steps of Run fill its maps and sets, and the loan scan looks
// things up in them.
class Lint {
 public:
  Lint(Database& db, const LintRequest& request, std::vector<Finding>* findings)
      : db_(db), request_(request), findings_(*findings), reads_(db) {}

  // The first four steps must come before ScanLoans, because LintLoan and LintInstallment rely on
  // generation_c_, types_, classes_ and null_terms_. When a step fails, the findings gathered so
  // far stay in the list, unsorted.
  Status Run() {
    TOLVS_RETURN_IF_ERROR(ReadGenerationType());
    TOLVS_RETURN_IF_ERROR(LintTypes());
    TOLVS_RETURN_IF_ERROR(LintClasses());
    TOLVS_RETURN_IF_ERROR(ReadNullTerms());
    TOLVS_RETURN_IF_ERROR(ScanLoans(
        db_, request_.type,
        [this](const LoanRow& loan, const std::string& key,
               const std::vector<FieldReader::Refusal>& refusals) { return LintLoan(loan, key, refusals); }));
    TOLVS_RETURN_IF_ERROR(LintTrailingSpaces());
    // An empty string sorts first, so findings that name no loan lead the list, and among them
    // those that name no class.
    std::sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
      return std::tie(a.loan, a.class_code, a.field, a.message) <
             std::tie(b.loan, b.class_code, b.field, b.message);
    });
    // std::unique drops only neighbours, hence the sort before it. Repeats arise when, say, two
    // LIB rows of a loan hold the same refused value, since the message does not tell the rows
    // apart. Severity and value are compared too, so findings that differ only there both stay.
    findings_.erase(std::unique(findings_.begin(), findings_.end(),
                                [](const Finding& a, const Finding& b) {
                                  return a.error == b.error && a.loan == b.loan &&
                                         a.class_code == b.class_code && a.field == b.field &&
                                         a.value == b.value && a.message == b.message;
                                }),
                    findings_.end());
    return Status::Ok();
  }

 private:
  // `value` is nullopt when there is no stored text to show, as for a NULL term or a balance
  // without a row.
  void Add(bool error, std::string loan, std::string class_code, std::string field,
           std::optional<std::string> value, std::string message) {
    findings_.push_back({error, std::move(loan), std::move(class_code), std::move(field), std::move(value),
                         std::move(message)});
  }
  // Every refusal of a reader, as errors; `subject` leads the message of a finding of no loan.
  void AddRefusals(const std::vector<FieldReader::Refusal>& refusals, const std::string& loan,
                   const std::string& class_code, const std::string& subject) {
    for (const FieldReader::Refusal& r : refusals)
      Add(true, loan, class_code, r.field, r.value, subject + r.message);
  }

  Status ReadGenerationType() {
    const std::string* value = nullptr;
    TOLVS_RETURN_IF_ERROR(reads_.SystemVariable("MSP:GenNomina", &value));
    // Only the first four bytes count: a longer text such as 'CUOTA' is cut to 'CUOT' and is not
    // type C.
    generation_c_ = EqualsFolded(value->substr(0, std::min<std::size_t>(value->size(), 4)), "C");
    return Status::Ok();
  }

  // The payroll types of the loans, or the one asked for, with their TNM row and the period's CPR row.
  Status LintTypes() {
    std::vector<std::string> types;
    // A requested type is checked even when no loan has it, so a mistyped one is reported as
    // missing from TNM instead of giving an empty result.
    if (!request_.type.empty()) {
      types.push_back(request_.type);
    } else {
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(
          db_.Query("SELECT DISTINCT TIPO_NOMINA FROM MSP ORDER BY TIPO_NOMINA", {}, &rows));
      bool has_row = false;
      while (true) {
        TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
        if (!has_row) break;
        types.push_back(rows->View(0).AsText());
      }
    }
    for (const std::string& type : types) {
      const std::string subject = "payroll type " + QuotedForMessage(type) + ": ";
      std::unique_ptr<Cursor> rows;
      bool found = false;
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT * FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &rows));
      TOLVS_RETURN_IF_ERROR(rows->Next(&found));
      // A type without a TNM row stays out of types_, so LintLoan skips the reasons for its loans
      // and the missing row is reported once, not once per loan.
      if (!found) {
        Add(true, "", "", "TNM.TIPO_NOMINA", type,
            "unknown payroll type " + QuotedForMessage(type) + ": it has no row in TNM");
        continue;
      }
      // The entry is made before the fields are checked, so LintLoan knows the type even when some
      // were refused. Its period keeps the defaults when no period was asked for or CPR has no row
      // for it.
      TypeRows& known = types_[type];
      FieldReader tnm("payroll type ", type);
      RowReader<TnmRecord>(*rows).Read(*rows, known.type, tnm);
      AddRefusals(tnm.refusals(), "", "", subject);
      if (request_.year == 0) continue;
      TOLVS_RETURN_IF_ERROR(db_.Query(
          "SELECT * FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
          {Value::Of(type), Value::Of(int64_t{request_.year}), Value::Of(int64_t{request_.month})}, &rows));
      TOLVS_RETURN_IF_ERROR(rows->Next(&found));
      if (!found) {
        Add(true, "", "", "CPR.TIPO_NOMINA", type,
            "payroll type " + QuotedForMessage(type) + " has no period " +
                PeriodName(request_.year, request_.month) + " in CPR");
        continue;
      }
      FieldReader cpr("payroll type ", type);
      RowReader<CprRecord>(*rows).Read(*rows, known.period, cpr);
      AddRefusals(cpr.refusals(), "", "", subject);
      // The dates are compared only when every field was read, or one refused date would be
      // reported twice. A period of a single day, with F_Ini equal to F_Fin, passes.
      if (cpr.refusals().empty() &&
          (known.period.F_Ini <= 0 || known.period.F_Fin <= 0 || known.period.F_Fin < known.period.F_Ini)) {
        Add(true, "", "", "CPR.F_FIN", std::nullopt,
            subject + "the period " + PeriodName(request_.year, request_.month) +
                " in CPR needs a first day F_INI and a last day F_FIN not before it");
      }
    }
    return Status::Ok();
  }

  // The classes of the loans: their rows read as the run reads them, their concept codes (CheckClasses'
  // review), and the currency rates the module reads for their late interest.
  Status LintClasses() {
    std::unique_ptr<Cursor> rows;
    if (request_.type.empty()) {
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT DISTINCT CLASE_PRE FROM MSP", {}, &rows));
    } else {
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT DISTINCT CLASE_PRE FROM MSP WHERE TIPO_NOMINA = ?",
                                      {Value::Of(request_.type)}, &rows));
    }
    std::set<std::string> codes;
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      // Trimmed codes make 'A' and 'A ' one class, so its row is examined once.
      codes.emplace(RTrim(rows->View(0).AsText()));
    }
    for (const std::string& code : codes) {
      const std::string subject = "loan class " + QuotedForMessage(code) + ": ";
      bool found = false;
      // ReviewClasses reads this row again, but it only marks a class with refused fields as not
      // found. Reading it here as well gives a finding for each refusal.
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT * FROM CMP WHERE CLASE_PRE = ?", {Value::Of(code)}, &rows));
      TOLVS_RETURN_IF_ERROR(rows->Next(&found));
      if (!found) continue;  // named with each of its loans
      CmpRecord cmp;
      FieldReader reader("loan class ", code);
      RowReader<CmpRecord>(*rows).Read(*rows, cmp, reader);
      // Keeps a class whose row is unreadable apart from one that has no row, because
      // ReviewClasses reports both as not found and LintLoan must not claim that the row is
      // missing.
      if (!reader.refusals().empty()) unreadable_classes_.insert(code);
      AddRefusals(reader.refusals(), "", code, subject);
      // The currency code is used only when the whole class row was read; a refused field may
      // leave the record with something other than what is stored.
      if (EqualsFolded(cmp.TIPINT_IM, "Moneda") && reader.refusals().empty()) {
        TOLVS_RETURN_IF_ERROR(LintCurrencyRows(code, cmp.MONEDAINTM.trimmed()));
      }
    }
    std::vector<ClassProblem> problems;
    // Errors and warnings of the review both become findings of the same severity. With a year of
    // 0 the review leaves out the currency rate test.
    TOLVS_RETURN_IF_ERROR(ReviewClasses(db_, std::vector<std::string>(codes.begin(), codes.end()),
                                        request_.year, request_.month, &classes_, &problems));
    for (ClassProblem& p : problems) Add(p.error, "", p.class_code, p.field, p.value, p.message);
    return Status::Ok();
  }

  // The rows of the currency the module reads for a class's late interest, every one through the reader.
  Status LintCurrencyRows(const std::string& class_code, std::string_view currency) {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        db_.Query("SELECT * FROM MNDC WHERE ORIGEN = ? ORDER BY FECHA", {Value::Of(currency)}, &rows));
    // The row reader is built once, on the first row, and reused. The record and the FieldReader
    // are new for each row, so refusals of one row do not carry over to the next.
    std::optional<RowReader<MndcRow>> reader;
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      if (!reader) reader.emplace(*rows);
      MndcRow row;
      FieldReader fields("loan class ", class_code, ", a row of MNDC");
      reader->Read(*rows, row, fields);
      AddRefusals(fields.refusals(), "", class_code,
                  "loan class " + QuotedForMessage(class_code) + ", a row of MNDC: ");
    }
  }

  // The loan record holds the term as a plain number, which cannot show NULL, so those loans are
  // collected apart for LintInstallment. Loans of other payroll types may be in the set too; their
  // keys are just not looked up.
  Status ReadNullTerms() {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db_.Query("SELECT N_PRESTAMO FROM MSP WHERE PLAZO IS NULL", {}, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      null_terms_.insert(rows->View(0).AsText());
    }
  }

  Status LintLoan(const LoanRow& loan, const std::string& key,
                  const std::vector<FieldReader::Refusal>& refusals) {
    const MspRecord& msp = loan.msp;
    const std::string class_code(msp.CLASE_PRE.trimmed());
    // The fields whose values must not be judged further: a check on a refused field would report
    // a second problem with the same cause.
    std::set<std::string> refused;
    for (const FieldReader::Refusal& r : refusals) {
      refused.insert(r.field);
      Add(true, key, class_code, r.field, r.value, r.message);
    }
    auto facts = classes_.find(class_code);
    // No finding here when the class code itself was refused, or when the row exists but is
    // unreadable, since both are already reported.
    if (!refused.count("MSP.CLASE_PRE") && !unreadable_classes_.count(class_code) &&
        (facts == classes_.end() || !facts->second.found)) {
      Add(true, key, class_code, "MSP.CLASE_PRE", class_code,
          "MSP.CLASE_PRE holds " + QuotedForMessage(class_code) +
              ", a loan class that has no row in CMP: the run stops at this loan");
    }
    // The installment checks need nothing from the class, so they run before the return for a
    // class that was not found.
    LintInstallment(loan, key, class_code, refused);
    if (facts == classes_.end() || !facts->second.found) return Status::Ok();
    const CmpRecord& cmp = facts->second.record;
    TOLVS_RETURN_IF_ERROR(LintPendingRows(msp, key, class_code));

    LoanOutput output;  // what the call would find missing
    std::string appraisal_code;
    // The property part is in question only when the class has an insurance concept, the loan
    // stores no positive insurance amount, and the principal reaches the class's minimum. With a
    // minimum of 1000, a principal of 800 is left out and one of 1000 is kept.
    const bool insured = !cmp.CPTO_S.blank() && !(msp.VLR_SEGURO > 0) && !(cmp.Valor_Min_Seg > msp.Valor);
    if (insured && facts->second.property_insured) {
      bool found = false;
      TOLVS_RETURN_IF_ERROR(LintAppraisal(msp, cmp, key, class_code, &appraisal_code, &found));
      // The lint makes no call to the module, so it records the missing appraisal itself, in the
      // form in which NotDeductedReasons takes what a call found missing.
      if (!found) output.without_rows.push_back(Table::DCPT);
    }
    auto type = types_.find(std::string(msp.TIPO_NOMINA.trimmed()));
    if (type == types_.end()) return Status::Ok();  // named with the type
    // These are warnings: the run goes on, but a part is not deducted. The value shown is picked
    // by the reason's field name, and a field not listed here gets none.
    for (NotDeductedReason& reason : NotDeductedReasons(loan, type->second, facts->second, output)) {
      const std::string field = reason.field;
      std::optional<std::string> value;
      if (field == "MSP.MODO_INT") value = std::string(msp.Modo_Int.trimmed());
      if (field == "TNM.DIAS_MAX") value = RealToText(type->second.type.Dias_Max);
      if (field == "DCPT.CNSDCP") value = appraisal_code;
      if (field == "CMP.MONEDAINTM") value = std::string(cmp.MONEDAINTM.trimmed());
      Add(false, key, class_code, field, value, std::move(reason.text));
    }
    return Status::Ok();
  }

  // An installment the run generates (none stored, or MAM.GEN_CUOTA G) that would not be a positive amount.
  void LintInstallment(const LoanRow& loan, const std::string& key, const std::string& class_code,
                       const std::set<std::string>& refused) {
    const MspRecord& msp = loan.msp;
    // The term checks use these three fields together, so one refusal among them rules out all the
    // checks of this method.
    const bool term_read = !refused.count("MSP.PLAZO") && !refused.count("MSP.TRANSCURRIDO") &&
                           !refused.count("MSP.AMORTIZACION");
    // Both values must be positive before the remainder is taken, which also avoids a division by
    // zero. A term of 25 with an AMORTIZACION of 2 leaves 1 and gets the warning, even when the
    // loan has a stored installment.
    if (term_read && msp.AMORTIZACION > 0 && msp.Plazo > 0 && msp.Plazo % msp.AMORTIZACION != 0) {
      Add(false, key, class_code, "MSP.PLAZO", std::to_string(msp.Plazo),
          "MSP.PLAZO holds " + Quoted(long{msp.Plazo}) + ", not a multiple of MSP.AMORTIZACION " +
              Quoted(long{msp.AMORTIZACION}) +
              ": a generated installment counts a fraction of an installment");
    }
    const bool asked = EqualsFolded(loan.mam.GEN_CUOTA, "G");
    // From here on only generated installments matter. A positive stored CUOTA ends the check
    // unless MAM.GEN_CUOTA asks for a new one, in which case the stored amount does not count.
    if (!term_read || refused.count("MSP.CUOTA") || (msp.Cuota > 0 && !asked)) return;
    const std::string why =
        " (the run generates the installment: " +
        std::string(asked ? "MAM.GEN_CUOTA holds G" : "MSP.CUOTA holds " + Quoted(msp.Cuota)) + ")";
    if (msp.AMORTIZACION == 0) {
      Add(true, key, class_code, "MSP.AMORTIZACION", "0",
          "MSP.AMORTIZACION holds '0': no count of installments, and so no installment, can be formed" + why);
    } else if (msp.AMORTIZACION < 0) {
      Add(true, key, class_code, "MSP.AMORTIZACION", std::to_string(msp.AMORTIZACION),
          "MSP.AMORTIZACION holds " + Quoted(long{msp.AMORTIZACION}) +
              ", not a positive length: the count of installments would be negative" + why);
    }
    // NULL is tested before the number, so that the finding says NULL and not a 0 that nobody
    // stored. This chain is separate from the one above, so a loan can get a finding for its
    // AMORTIZACION and another for its term.
    if (null_terms_.count(key)) {
      Add(true, key, class_code, "MSP.PLAZO", std::nullopt,
          "MSP.PLAZO holds NULL: the installment would rest on a term of 0, which is not positive" + why);
    } else if (msp.Plazo <= 0) {
      Add(true, key, class_code, "MSP.PLAZO", std::to_string(msp.Plazo),
          "MSP.PLAZO holds " + Quoted(long{msp.Plazo}) + ", a term that is not positive" + why);
    } else if (msp.Transcurrido > msp.Plazo) {
      // A TRANSCURRIDO of 25 against a term of 24 would leave -1. The test comes after the one for
      // a term that is not positive, so a bad term is reported only once.
      Add(true, key, class_code, "MSP.TRANSCURRIDO", std::to_string(msp.Transcurrido),
          "MSP.TRANSCURRIDO holds " + Quoted(long{msp.Transcurrido}) + ", past the term MSP.PLAZO " +
              Quoted(long{msp.Plazo}) +
              ": the count of installments, and so the installment, would be negative" + why);
    }
    // The generation type decides which amount the installment rests on, the balance or the
    // principal, so only that one is tested.
    if (generation_c_) {
      if (!(loan.outstanding > 0) && !refused.count("SLD.SALDO")) {
        // A loan without an SLD row is reported without a value, to tell it from a stored balance
        // of 0.
        Add(true, key, class_code, "SLD.SALDO",
            loan.has_balance ? std::optional(RealToText(loan.outstanding)) : std::nullopt,
            "SLD.SALDO " +
                (loan.has_balance ? "holds " + Quoted(loan.outstanding) : std::string("has no row")) +
                ": under generation type C the installment rests on the balance, and would be 0 or less" +
                why);
      }
    } else if (!(msp.Valor > 0) && !refused.count("MSP.VALOR")) {
      Add(true, key, class_code, "MSP.VALOR", RealToText(msp.Valor),
          "MSP.VALOR holds " + Quoted(msp.Valor) +
              ": the installment rests on the principal, and would be 0 or less" + why);
    }
  }

  // The loan's LIB rows, the ones the module's statement selects, through the reader.
  Status LintPendingRows(const MspRecord& msp, const std::string& key, const std::string& class_code) {
    // This runs even when the loan has other findings, as long as its class was found. An empty
    // subject is passed on below because the finding itself carries the loan key.
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db_.Query("SELECT * FROM LIB WHERE EMPLEADO = ? AND N_PRESTAMO = ?",
                                    {Value::Of(msp.EMPLEADO.trimmed()), Value::Of(msp.N_PRESTAMO.trimmed())},
                                    &rows));
    std::optional<RowReader<LibRow>> reader;
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      if (!reader) reader.emplace(*rows);
      LibRow row;
      FieldReader fields("loan ", key, ", a row of LIB");
      reader->Read(*rows, row, fields);
      AddRefusals(fields.refusals(), key, class_code, "");
    }
  }

  // The appraisal the module looks up for the property part: the latest DCPT row of the loan's appraisal
  // code (the class's concept variable CAVA + MSP.GARANTIA), through the reader.
  Status LintAppraisal(const MspRecord& msp, const CmpRecord& cmp, const std::string& key,
                       const std::string& class_code, std::string* code, bool* found) {
    // A GARANTIA of 'H1' selects the variable 'CAVAH1'. Its text is cut to 20 bytes and then
    // trimmed, so a code of 25 bytes is looked up by its first 20.
    const std::string* stored = nullptr;
    TOLVS_RETURN_IF_ERROR(
        reads_.ConceptVariable(cmp.CPTO_S.trimmed(), "CAVA" + std::string(msp.Garantia.trimmed()), &stored));
    *code = std::string(
        RTrim(std::string_view(*stored).substr(0, std::min(stored->size(), kAppraisalCodeBytes))));
    const std::string loan(msp.N_PRESTAMO.trimmed());
    std::unique_ptr<Cursor> rows;
    // Code and loan are bound twice: the inner pair finds the latest date for this loan and code,
    // and the outer pair keeps out rows of other loans that share that date. Only the first row
    // returned is read.
    TOLVS_RETURN_IF_ERROR(db_.Query(
        "SELECT * FROM DCPT WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE) FROM DCPT WHERE CNSDCP = ? AND "
        "CNSMSPS = ?) AND CNSDCP = ? AND CNSMSPS = ?",
        {Value::Of(*code), Value::Of(loan), Value::Of(*code), Value::Of(loan)}, &rows));
    TOLVS_RETURN_IF_ERROR(rows->Next(found));
    // *code is set by now, so LintLoan can show the code that found no row.
    if (!*found) return Status::Ok();
    DcptRow row;
    FieldReader fields("loan ", key, ", a row of DCPT");
    RowReader<DcptRow>(*rows).Read(*rows, row, fields);
    AddRefusals(fields.refusals(), key, class_code, "");
    return Status::Ok();
  }

  // Keys and looked-up text ending in spaces, in every table but MSP (whose loans are read above): rows the
  // lookups would never find, or take for another's.
  Status LintTrailingSpaces() {
    // This pass covers the tables whole: it is not limited to the requested payroll type.
    for (const TableSpec& table : PayrollTables()) {
      if (std::string_view(table.name) == "MSP") continue;
      std::string where;
      for (const ColumnSpec& c : table.columns) {
        // Joins one test per keyed column, so two keyed columns A and B give "A LIKE '% ' OR B
        // LIKE '% '".
        if (c.keyed) where += (where.empty() ? "" : " OR ") + std::string(c.name) + " LIKE '% '";
      }
      // A table without keyed columns would leave the WHERE clause empty and the statement
      // invalid.
      if (where.empty()) continue;
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(
          db_.Query("SELECT * FROM " + std::string(table.name) + " WHERE " + where, {}, &rows));
      bool has_row = false;
      while (true) {
        TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
        if (!has_row) break;
        // The first pass over the columns finds whose row this is, because the column that names
        // the owner may come after the one at fault. The owner is kept trimmed, so the finding is
        // listed under the usual key.
        std::string loan, class_code, subject = "a row of " + std::string(table.name) + ": ";
        for (int i = 0; i < rows->ColumnCount(); ++i) {
          const std::string column = UpperTrimmed(rows->ColumnName(i));
          const std::string text(RTrim(rows->View(i).AsText()));
          if (column == "N_PRESTAMO" || column == "CNSMSPS") loan = text;
          if (column == "CLASE_PRE") {
            class_code = text;
            subject = "loan class " + QuotedForMessage(text) + ": ";
          }
          if (column == "TIPO_NOMINA") subject = "payroll type " + QuotedForMessage(text) + ": ";
        }
        // A finding with a loan needs no subject in its message.
        if (!loan.empty()) subject.clear();
        // The row was selected because at least one keyed column ends in a space, but not which
        // one, so each keyed column is tested again on its own.
        for (int i = 0; i < rows->ColumnCount(); ++i) {
          const ColumnSpec* c = table.Find(UpperTrimmed(rows->ColumnName(i)));
          if (c == nullptr || !c->keyed) continue;
          FieldReader reader("");
          reader.RefuseTrailingSpaces(rows->View(i), std::string(table.name) + "." + c->name);
          AddRefusals(reader.refusals(), loan, class_code, subject);
        }
      }
    }
    return Status::Ok();
  }

  Database& db_;
  const LintRequest& request_;
  std::vector<Finding>& findings_;
  HostReads reads_;
  // Whether generated installments rest on the balance; set once by ReadGenerationType, before the
  // loans are scanned.
  bool generation_c_ = false;
  std::map<std::string, TypeRows> types_;      // the types whose TNM row was found
  std::map<std::string, ClassFacts> classes_;  // the classes of the loans
  std::set<std::string> unreadable_classes_;   // classes whose row holds what the record cannot
  std::set<std::string> null_terms_;           // loans whose MSP.PLAZO is NULL, by stored key
};

}  // namespace

// Problems in the data are returned in *findings with an Ok status, so a caller must look at the
// list as well. Findings of an earlier call are cleared first.
Status LintPayroll(Database& db, const LintRequest& request, std::vector<Finding>* findings) {
  findings->clear();
  // A year of 0 asks for a lint without a period, which leaves out the CPR and currency rate
  // checks.
  if (request.year != 0) TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  // The statements of Lint name tables and columns directly, so the schema is checked before any
  // of them runs.
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  // The guard lives until Run has returned, so all the reads fall within one transaction. The
  // class rows are read twice, and both readings should show the same data.
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  return Lint(db, request, findings).Run();
}

}  // namespace tolvs::payroll
