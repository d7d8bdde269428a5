/*
 * Checks a loan's supplied values, then computes that loan once for one period by a single call of
 * the payroll module. SimulateLoan drives it: it takes the loan from SimulatedLoan, collects the
 * type's rows and the class facts in a PeriodPlan, and passes both to CallModule inside one read
 * transaction that it never commits. MakeNewLoan expects options that CheckLoanOptions has
 * accepted, since it multiplies and maps them without looking again.
 */
#include "payroll/schedule/simulation.h"

#include <chrono>
#include <cmath>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {

Status CheckLoanOptions(const LoanOptions& o) {
  // The comparison is written negated because NaN fails it and so is refused; infinity passes it
  // and is caught by isfinite.
  if (!(o.amount >= 0) || !std::isfinite(o.amount))
    return Status::Error("--amount " + RealToText(o.amount) + " is not an amount of 0 or more");
  if (o.installments < 1)
    return Status::Error("--installments " + std::to_string(o.installments) + " is below 1");
  if (o.day_base && *o.day_base != "J" && *o.day_base != "360")
    return Status::Error("--day-base " + QuotedForMessage(*o.day_base) + " is neither J nor 360");
  if (o.interest_period && *o.interest_period < 0)
    return Status::Error("--interest-period " + std::to_string(*o.interest_period) + " is below 0");
  if (o.term && *o.term < 0) return Status::Error("--term " + std::to_string(*o.term) + " is below 0");
  if (o.rate && (!(*o.rate >= 0) || !std::isfinite(*o.rate)))
    return Status::Error("--rate " + RealToText(*o.rate) + " is not a rate of 0 or more");
  return Status::Ok();
}

namespace {

// Text given on the command line, put in a record field as a stored value would be: refused when the field
// cannot hold it, or when it ends in spaces.
template <std::size_t N>
void Put(FieldReader& reader, std::string_view text, const char* field, FixedText<N>* out) {
  Value v = Value::Of(text);
  const ValueView view{v.kind, 0, 0, v.text};
  // A refusal here stays in the reader: Put returns nothing, so its callers must hand on
  // reader.status() once their fields are set.
  reader.RefuseTrailingSpaces(view, field);
  reader.Read(view, field, out);
}

// The given values in place of the record's own; the amount is the principal.
void PutOptions(FieldReader& reader, const LoanOptions& o, MspRecord* msp) {
  if (o.class_code) Put(reader, *o.class_code, "MSP.CLASE_PRE", &msp->CLASE_PRE);
  if (o.type) Put(reader, *o.type, "MSP.TIPO_NOMINA", &msp->TIPO_NOMINA);
  if (o.rate) msp->I = *o.rate;
  if (o.interest_period) msp->Per_I = *o.interest_period;
  if (o.term) msp->Plazo = *o.term;
  // 360 is stored as N. Other text would become N too, which is why CheckLoanOptions must have run
  // first.
  if (o.day_base) msp->Base_Dias = *o.day_base == "J" ? "J" : "N";
  // Unlike the others the amount is not optional, so a stored loan's principal is replaced even by
  // the default 0.
  msp->Valor = o.amount;
}

// The loan to simulate: the stored one with the given values in place of its own, or one made of them.
Status SimulatedLoan(Database& db, const SimulationOptions& o, LoanRow* row, bool* stored) {
  std::vector<LoanRow> rows;
  TOLVS_RETURN_IF_ERROR(ReadLoan(db, o.loan, &rows));
  *stored = !rows.empty();
  // Only row->msp is filled for a new loan; SimulateLoan sets its start date and balance later.
  if (!*stored) return MakeNewLoan(o.loan, o, &row->msp);
  *row = rows.front();
  FieldReader reader("simulated loan ", o.loan);
  PutOptions(reader, o, &row->msp);
  return reader.status();
}

}  // namespace

Status MakeNewLoan(const std::string& loan, const LoanOptions& o, MspRecord* msp) {
  if (!o.class_code) {
    return Status::Error("unknown loan " + QuotedForMessage(loan) +
                         ": it has no row in MSP; give its --class to make a new loan");
  }
  *msp = MspRecord();
  FieldReader reader("new loan ", loan);
  Put(reader, loan, "MSP.N_PRESTAMO", &msp->N_PRESTAMO);
  Put(reader, kSimulatedType, "MSP.TIPO_NOMINA", &msp->TIPO_NOMINA);
  msp->Modo_Int = "A";
  msp->I = kSimulatedRate;
  msp->Per_I = kSimulatedInterestPeriod;
  msp->AMORTIZACION = kSimulatedAmortization;
  // With 12 installments the term is 30 x 12 = 360 days, unless --term replaces it below.
  msp->Plazo = kSimulatedAmortization * o.installments;
  msp->Base_Dias = "N";
  msp->Cuotas_Ajuste = "0";
  // Last, so that the given options overwrite the defaults set above.
  PutOptions(reader, o, msp);
  return reader.status();
}

Status SimulateLoan(Database& db, const SimulationOptions& options, SimulationResult* result) {
  *result = SimulationResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(options.year, options.month));
  TOLVS_RETURN_IF_ERROR(CheckLoanOptions(options));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(options.module_path.empty() ? DefaultModulePath() : options.module_path, "TOLVS@F"));
  // Taken after the load, so summary.seconds leaves out the time spent loading the module.
  const auto started = std::chrono::steady_clock::now();
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());

  LoanRow loan;
  TOLVS_RETURN_IF_ERROR(SimulatedLoan(db, options, &loan, &result->stored_loan));
  PeriodPlan plan;
  plan.year = options.year;
  plan.month = options.month;
  // Read after the options are applied: with --type Q on a stored M loan, the period and the other
  // type rows are those of Q.
  const std::string type(loan.msp.TIPO_NOMINA.trimmed());
  TypeRows& rows = plan.types[type];
  TOLVS_RETURN_IF_ERROR(ReadTypeRows(db, type, PayPeriod{options.year, options.month, 1}, &rows));
  TOLVS_RETURN_IF_ERROR(CheckVariableNames(db));
  const std::string class_code(loan.msp.CLASE_PRE.trimmed());
  TOLVS_RETURN_IF_ERROR(
      CheckClasses(db, {class_code}, options.year, options.month, &plan.classes, &result->warnings));
  if (!result->stored_loan) {
    // A new loan's interest runs from the day before the period.
    loan.msp.F_Inicio = rows.period.F_Ini - 1;
  }
  // The supplied amount answers the balance service for the loan's capital concept. (A class without a
  // readable row fails the call, which names the loan and what is wrong.)
  const ClassFacts& facts = plan.classes[class_code];
  if (facts.found) {
    const std::string capital(facts.record.CPTO_K.trimmed());
    // Must come before balance_concept is overwritten. A loan read under K01 and given a class
    // whose CPTO_K is K02 loses its overdue balance; with a class that also uses K01 it keeps it.
    if (loan.balance_concept != capital) loan.overdue = 0;  // read under another class's concept
    loan.has_balance = true;
    loan.balance_concept = capital;
    loan.outstanding = options.amount;
  }

  CallSettings settings;
  settings.year = options.year;
  settings.month = options.month;
  settings.supplied_values = true;
  settings.installments = options.installments;
  settings.amount = options.amount;
  // Declared after the module and the transaction, so it is destroyed before both on every return.
  PayrollHost host(db, OnStop::End);
  RunTally tally(&result->summary);
  LoanResult r = CallModule(host, module.entry(), loan, plan, settings);
  if (!r.status.ok()) return tally.Failed(r);
  // Checked before the copy, so amounts that are refused never reach result->entries.
  TOLVS_RETURN_IF_ERROR(CheckPostedAmounts(r));
  result->entries = r.output.entries;
  result->installment = r.installment;
  for (const std::string& reason : r.not_deducted) result->warnings.push_back(reason);
  // Only a warning: the entries are kept and the call still returns Ok.
  if (r.bad_installment) {
    result->warnings.push_back("the generated installment " + RealToText(r.installment) +
                               " is not a positive amount");
  }
  tally.Add(r);
  host.CloseStatements();
  result->summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return Status::Ok();
}

}  // namespace tolvs::payroll
