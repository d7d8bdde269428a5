#include <algorithm>
#include <memory>
#include <set>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/lint/lint_checks.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/period/not_deducted.h"

namespace tolvs::payroll {
namespace {

// The bytes of an appraisal code the module keeps (DCPT.CNSDCP).
constexpr std::size_t kAppraisalCodeBytes = 20;

std::string Quoted(long value) { return "'" + std::to_string(value) + "'"; }
std::string Quoted(double value) { return "'" + RealToText(value) + "'"; }

// The checks of one loan after another, with what the checks of the types and classes learnt.
class LoanLint {
 public:
  LoanLint(Database& db, const LintLookups& lookups, HostReads& reads, LintFindings& findings)
      : db_(db), lookups_(lookups), reads_(reads), findings_(findings) {}

  // The loans whose MSP.PLAZO or MSP.AMORTIZACION is NULL, which the record reads as 0: a finding says NULL,
  // not '0', so the user looks for an empty cell.
  Status ReadNullTerms() {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        db_.Query("SELECT N_PRESTAMO, CASE WHEN PLAZO IS NULL THEN 1 ELSE 0 END, CASE WHEN AMORTIZACION IS "
                  "NULL THEN 1 ELSE 0 END FROM MSP WHERE PLAZO IS NULL OR AMORTIZACION IS NULL",
                  {}, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      if (rows->View(1).integer != 0) null_terms_.insert(rows->View(0).AsText());
      if (rows->View(2).integer != 0) null_lengths_.insert(rows->View(0).AsText());
    }
  }

  Status LintLoan(const LoanRow& loan, const std::string& key,
                  const std::vector<FieldReader::Refusal>& refusals) {
    const MspRecord& msp = loan.msp;
    const std::string class_code(msp.CLASE_PRE.trimmed());
    std::set<std::string> refused;
    for (const FieldReader::Refusal& r : refusals) {
      refused.insert(r.field);
      findings_.Add(true, key, class_code, r.field, r.value, r.message);
    }
    auto facts = lookups_.classes.find(class_code);
    if (!refused.count("MSP.CLASE_PRE") && !lookups_.unreadable_classes.count(class_code) &&
        (facts == lookups_.classes.end() || !facts->second.found)) {
      findings_.Add(true, key, class_code, "MSP.CLASE_PRE", class_code,
                    "MSP.CLASE_PRE holds " + QuotedForMessage(class_code) +
                        ", a loan class that has no row in CMP: the run stops at this loan");
    }
    LintInstallment(loan, key, class_code, refused);
    if (facts == lookups_.classes.end() || !facts->second.found) return Status::Ok();
    TOLVS_RETURN_IF_ERROR(LintPendingRows(msp, key, class_code));
    return LintLeftOut(loan, key, class_code, facts->second);
  }

 private:
  // An installment the run generates (none stored, or MAM.GEN_CUOTA G) that would not be a positive amount,
  // and a term that is not a whole count of installments.
  void LintInstallment(const LoanRow& loan, const std::string& key, const std::string& class_code,
                       const std::set<std::string>& refused) {
    const MspRecord& msp = loan.msp;
    const bool term_read = !refused.count("MSP.PLAZO") && !refused.count("MSP.TRANSCURRIDO") &&
                           !refused.count("MSP.AMORTIZACION");
    if (term_read && msp.AMORTIZACION > 0 && msp.Plazo > 0 && msp.Plazo % msp.AMORTIZACION != 0) {
      findings_.Add(false, key, class_code, "MSP.PLAZO", std::to_string(msp.Plazo),
                    "MSP.PLAZO holds " + Quoted(long{msp.Plazo}) + ", not a multiple of MSP.AMORTIZACION " +
                        Quoted(long{msp.AMORTIZACION}) +
                        ": a generated installment counts a fraction of an installment");
    }
    const bool asked = EqualsFolded(loan.mam.GEN_CUOTA, "G");
    if (!term_read || refused.count("MSP.CUOTA") || (msp.Cuota > 0 && !asked)) return;
    const std::string why =
        " (the run generates the installment: " +
        std::string(asked ? "MAM.GEN_CUOTA holds G" : "MSP.CUOTA holds " + Quoted(msp.Cuota)) + ")";
    LintInstallmentCount(msp, key, class_code, why);
    LintInstallmentBase(loan, key, class_code, refused, why);
  }

  // The count of installments a generated installment divides by: the length, the term and the elapsed.
  void LintInstallmentCount(const MspRecord& msp, const std::string& key, const std::string& class_code,
                            const std::string& why) {
    if (msp.AMORTIZACION == 0) {
      const bool null = null_lengths_.count(key) > 0;
      findings_.Add(true, key, class_code, "MSP.AMORTIZACION",
                    null ? std::nullopt : std::optional<std::string>("0"),
                    "MSP.AMORTIZACION holds " + std::string(null ? "NULL" : "'0'") +
                        ": no count of installments, and so no installment, can be formed" + why);
    } else if (msp.AMORTIZACION < 0) {
      findings_.Add(true, key, class_code, "MSP.AMORTIZACION", std::to_string(msp.AMORTIZACION),
                    "MSP.AMORTIZACION holds " + Quoted(long{msp.AMORTIZACION}) +
                        ", not a positive length: the count of installments would be negative" + why);
    }
    if (null_terms_.count(key)) {
      findings_.Add(
          true, key, class_code, "MSP.PLAZO", std::nullopt,
          "MSP.PLAZO holds NULL: the installment would rest on a term of 0, which is not positive" + why);
    } else if (msp.Plazo <= 0) {
      findings_.Add(true, key, class_code, "MSP.PLAZO", std::to_string(msp.Plazo),
                    "MSP.PLAZO holds " + Quoted(long{msp.Plazo}) + ", a term that is not positive" + why);
    } else if (msp.Transcurrido > msp.Plazo) {
      findings_.Add(true, key, class_code, "MSP.TRANSCURRIDO", std::to_string(msp.Transcurrido),
                    "MSP.TRANSCURRIDO holds " + Quoted(long{msp.Transcurrido}) +
                        ", past the term MSP.PLAZO " + Quoted(long{msp.Plazo}) +
                        ": the count of installments, and so the installment, would be negative" + why);
    }
  }

  // What a generated installment divides: the balance under generation type C, else the principal.
  void LintInstallmentBase(const LoanRow& loan, const std::string& key, const std::string& class_code,
                           const std::set<std::string>& refused, const std::string& why) {
    const MspRecord& msp = loan.msp;
    if (lookups_.generation_c) {
      if (!(loan.outstanding > 0) && !refused.count("SLD.SALDO")) {
        findings_.Add(
            true, key, class_code, "SLD.SALDO",
            loan.has_balance ? std::optional(RealToText(loan.outstanding)) : std::nullopt,
            "SLD.SALDO " +
                (loan.has_balance ? "holds " + Quoted(loan.outstanding) : std::string("has no row")) +
                ": under generation type C the installment rests on the balance, and would be 0 or less" +
                why);
      }
    } else if (!(msp.Valor > 0) && !refused.count("MSP.VALOR")) {
      findings_.Add(true, key, class_code, "MSP.VALOR", RealToText(msp.Valor),
                    "MSP.VALOR holds " + Quoted(msp.Valor) +
                        ": the installment rests on the principal, and would be 0 or less" + why);
    }
  }

  // The loan's LIB rows, the ones the module's statement selects, through the reader.
  Status LintPendingRows(const MspRecord& msp, const std::string& key, const std::string& class_code) {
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
      findings_.AddRefusals(fields.refusals(), key, class_code, "");
    }
  }

  // What the call would silently leave out of the loan's deduction (NotDeductedReasons), as warnings that
  // carry the value each rests on; an appraisal the property insurance needs is looked up first.
  Status LintLeftOut(const LoanRow& loan, const std::string& key, const std::string& class_code,
                     const ClassFacts& facts) {
    const MspRecord& msp = loan.msp;
    const CmpRecord& cmp = facts.record;
    LoanOutput output;  // what the call would find missing
    std::string appraisal_code;
    const bool insured = !cmp.CPTO_S.blank() && !(msp.VLR_SEGURO > 0) && !(cmp.Valor_Min_Seg > msp.Valor);
    if (insured && facts.property_insured) {
      bool found = false;
      TOLVS_RETURN_IF_ERROR(LintAppraisal(msp, cmp, key, class_code, &appraisal_code, &found));
      if (!found) output.without_rows.push_back(Table::DCPT);
    }
    auto type = lookups_.types.find(std::string(msp.TIPO_NOMINA.trimmed()));
    if (type == lookups_.types.end()) return Status::Ok();  // named with the type
    for (NotDeductedReason& reason : NotDeductedReasons(loan, type->second, facts, output)) {
      const std::string field = reason.field;
      std::optional<std::string> value;
      if (field == "MSP.MODO_INT") value = std::string(msp.Modo_Int.trimmed());
      if (field == "TNM.DIAS_MAX") value = RealToText(type->second.type.Dias_Max);
      if (field == "DCPT.CNSDCP") value = appraisal_code;
      if (field == "CMP.MONEDAINTM") value = std::string(cmp.MONEDAINTM.trimmed());
      findings_.Add(false, key, class_code, field, value, std::move(reason.text));
    }
    return Status::Ok();
  }

  // The appraisal the module looks up for the property part: the latest DCPT row of the loan's appraisal
  // code (the class's concept variable CAVA + MSP.GARANTIA), through the reader.
  Status LintAppraisal(const MspRecord& msp, const CmpRecord& cmp, const std::string& key,
                       const std::string& class_code, std::string* code, bool* found) {
    const std::string* stored = nullptr;
    TOLVS_RETURN_IF_ERROR(
        reads_.ConceptVariable(cmp.CPTO_S.trimmed(), "CAVA" + std::string(msp.Garantia.trimmed()), &stored));
    *code = std::string(
        RTrim(std::string_view(*stored).substr(0, std::min(stored->size(), kAppraisalCodeBytes))));
    const std::string loan(msp.N_PRESTAMO.trimmed());
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db_.Query(
        "SELECT * FROM DCPT WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE) FROM DCPT WHERE CNSDCP = ? AND "
        "CNSMSPS = ?) AND CNSDCP = ? AND CNSMSPS = ?",
        {Value::Of(*code), Value::Of(loan), Value::Of(*code), Value::Of(loan)}, &rows));
    TOLVS_RETURN_IF_ERROR(rows->Next(found));
    if (!*found) return Status::Ok();
    DcptRow row;
    FieldReader fields("loan ", key, ", a row of DCPT");
    RowReader<DcptRow>(*rows).Read(*rows, row, fields);
    findings_.AddRefusals(fields.refusals(), key, class_code, "");
    return Status::Ok();
  }

  Database& db_;
  const LintLookups& lookups_;
  HostReads& reads_;
  LintFindings& findings_;
  std::set<std::string> null_terms_;    // loans whose MSP.PLAZO is NULL, by stored key
  std::set<std::string> null_lengths_;  // loans whose MSP.AMORTIZACION is NULL, by stored key
};

}  // namespace

Status LintLoans(Database& db, const LintRequest& request, const LintLookups& lookups, HostReads& reads,
                 LintFindings& findings) {
  LoanLint lint(db, lookups, reads, findings);
  TOLVS_RETURN_IF_ERROR(lint.ReadNullTerms());
  return ScanLoans(db, request.type,
                   [&lint](const LoanRow& loan, const std::string& key,
                           const std::vector<FieldReader::Refusal>& refusals) {
                     return lint.LintLoan(loan, key, refusals);
                   });
}

}  // namespace tolvs::payroll
