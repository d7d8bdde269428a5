#include "payroll/explain/loan_explanation.h"

#include <memory>
#include <utility>

#include "host/text.h"
#include "payroll/adapter/host_reads.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/explain/explanation_steps.h"
#include "payroll/explain/explanation_trace.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/mapping/stored_value_text.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// What the module read through its pass-through statements during one call.
struct RowsRead {
  std::vector<LibRow> lib;
  std::vector<MndcRow> mndc;
  std::vector<DcptRow> dcpt;
};

// Explains loans of one period on one host: each loan's call traced, and what the trace does not show taken
// from the rows the call read and the host's own reads.
class Explainer {
 public:
  Explainer(Database& db, ModuleEntry entry, const PeriodPlan& plan, const ExplainRequest& request)
      : db_(db), reads_(db), host_(db, OnStop::Continue), entry_(entry), plan_(plan) {
    host_.set_tracing(true);
    host_.set_system_variable("MSP:DEBUGTOLVU", "1");
    host_.set_row_observer([this](Table table) {
      if (!recording_) return;
      switch (table) {
        case Table::LIB:
          rows_.lib.push_back(host_.LIB());
          break;
        case Table::MNDC:
          rows_.mndc.push_back(host_.MNDC());
          break;
        case Table::DCPT:
          rows_.dcpt.push_back(host_.DCPT());
          break;
      }
    });
    settings_.year = request.year;
    settings_.month = request.month;
    settings_.period = request.period;
  }
  ~Explainer() { host_.CloseStatements(); }

  // The explanation of `row`'s deduction in the period, into `out`; fails with the call's failure or a trace
  // line that does not read as its labels say.
  Status Explain(const LoanRow& row, LoanExplanation* out);

 private:
  // The loan's call; its result, with the rows it read when `record`.
  LoanResult Call(const LoanRow& row, bool record) {
    rows_ = RowsRead();
    recording_ = record;
    LoanResult r = CallModule(host_, entry_, row, plan_, settings_);
    recording_ = false;
    return r;
  }
  void TakeLoanAndPeriod(const MspRecord& msp, LoanExplanation* out) const;
  Status TakeEvents(const LoanRow& row, LoanExplanation* out);
  Status ModeVCorrection(const LoanRow& row, InterestFacts* in);
  Status ExactInputs(const LoanRow& row, const CmpRecord& before, const LoanOutput& output,
                     LoanExplanation* out);
  Status Insurance(const LoanRow& row, const CmpRecord& before, LoanExplanation* out);
  Status Late(const LoanRow& row, LoanExplanation* out);

  Database& db_;
  HostReads reads_;
  PayrollHost host_;
  const ModuleEntry entry_;
  const PeriodPlan& plan_;
  CallSettings settings_;
  RowsRead rows_;
  bool recording_ = false;
};

Status Explainer::Explain(const LoanRow& row, LoanExplanation* out) {
  *out = LoanExplanation();
  reads_.StartLoan();
  TakeLoanAndPeriod(row.msp, out);
  TOLVS_RETURN_IF_ERROR(TakeEvents(row, out));
  if (out->left_out) return Status::Ok();

  LoanResult r = Call(row, true);
  if (!r.status.ok()) return r.status;
  const RowsRead rows = std::move(rows_);
  for (const TabNEntry& e : r.output.entries)
    out->entries.push_back({std::string(e.Concepto.trimmed()), e.Valor});
  out->not_deducted = r.not_deducted;
  for (const StopRecord& stop : r.output.stops)
    out->stops.push_back(stop.message + " (statement: " + stop.statement + ")");
  const CmpRecord after = host_.CMP();  // as the call left it, read again by the insurance
  const std::optional<CmpRecord>* loan_class = nullptr;
  TOLVS_RETURN_IF_ERROR(reads_.LoanClass(row.msp.CLASE_PRE.trimmed(), &loan_class));
  const CmpRecord before = loan_class->has_value() ? **loan_class : CmpRecord();

  TakeRecordFacts(row, before, after, out);
  TOLVS_RETURN_IF_ERROR(
      ReadExplanationTrace(r.output.trace, out).Context("loan " + QuotedForMessage(out->loan)));
  out->interest.uncorrected = out->interest.posted;
  TOLVS_RETURN_IF_ERROR(ExactInputs(row, before, r.output, out));
  TOLVS_RETURN_IF_ERROR(ModeVCorrection(row, &out->interest));
  out->interest.posted = 0;
  AssignEntries(out);

  rows_ = rows;
  DecideCapitalCaps(rows_.lib, &out->capital);
  TOLVS_RETURN_IF_ERROR(Insurance(row, before, out));
  return Late(row, out);
}

// The period's events of the loan, as the run applies them. The rate before a change is the loan's, or what
// the period's run kept in LIQ_VAL when it has written the new one already.
Status Explainer::TakeEvents(const LoanRow& row, LoanExplanation* out) {
  const RunEvents& events = plan_.events;
  const std::string loan(row.msp.N_PRESTAMO.trimmed());
  if (events.settled.contains(loan)) {
    out->left_out = true;
    out->events.push_back("settled: a closed period took the whole balance, so the run leaves the loan out");
    return Status::Ok();
  }
  const auto rate = events.rate_changes.find(loan);
  if (rate != events.rate_changes.end()) {
    Value before = Value::Of(row.msp.I);
    bool kept = false;
    std::vector<std::string> columns;
    TOLVS_RETURN_IF_ERROR(db_.TableColumns(kRunWritesTable, &columns));
    std::vector<Value> found;
    if (!columns.empty()) {
      TOLVS_RETURN_IF_ERROR(
          QueryRow(db_,
                   "SELECT ANTES FROM " + std::string(kRunWritesTable) +
                       " WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ? AND "
                       "N_PRESTAMO = ? AND COLUMNA = 'I'",
                   {Value::Of(out->type), Value::Of(int64_t{out->year}), Value::Of(int64_t{out->month}),
                    Value::Of(int64_t{out->period}), Value::Of(loan)},
                   &kept, &found));
    }
    if (kept) TOLVS_RETURN_IF_ERROR(FromStoredText(found[0], "MSP", "I", &before));
    const double was =
        before.kind == Value::Kind::Integer ? static_cast<double>(before.integer) : before.real;
    out->events.push_back("rate changed from " + NumberText(was) + " to " + NumberText(rate->second.rate) +
                          " from " + PeriodName(out->year, out->month) +
                          (rate->second.keep_term
                               ? ", the installment generated again over the installments left"
                               : ", the installment kept"));
  }
  if (events.settlements.contains(loan))
    out->events.push_back("settlement: the installment takes the whole balance");
  return Status::Ok();
}

// Who the loan is and the period its payroll type computes.
void Explainer::TakeLoanAndPeriod(const MspRecord& msp, LoanExplanation* out) const {
  out->loan = msp.N_PRESTAMO.str();
  out->employee = msp.EMPLEADO.str();
  out->type = msp.TIPO_NOMINA.str();
  out->loan_class = msp.CLASE_PRE.str();
  out->year = settings_.year;
  out->month = settings_.month;
  out->period = settings_.period;
  if (auto rows = plan_.types.find(out->type); rows != plan_.types.end()) {
    out->period_first = rows->second.period.F_Ini;
    out->period_last = rows->second.period.F_Fin;
    out->day_cap = rows->second.type.Dias_Max;
  }
}

// Mode V takes a share of the installment off the interest; the same call in mode A shows the interest before
// it. Nothing is called when the correction does not apply.
Status Explainer::ModeVCorrection(const LoanRow& row, InterestFacts* in) {
  if (!(in->due && !in->generation_c && in->mode == "V" && in->installment_after_cap > 0))
    return Status::Ok();
  LoanRow plain = row;
  plain.msp.Modo_Int = "A";
  LoanResult a = Call(plain, false);
  if (!a.status.ok()) return a.status;
  LoanExplanation uncorrected;
  TOLVS_RETURN_IF_ERROR(ReadExplanationTrace(a.output.trace, &uncorrected));
  in->uncorrected = uncorrected.interest.posted;
  in->corrected = true;
  return Status::Ok();
}

// The trace writes a REAL with 15 significant digits. Where the traced value is an input the host holds (a
// balance, the installment), the explanation shows the stored value itself, so that what is shown recomputes
// exactly; a stored value whose 15 digits differ from the traced one is not the one the module used.
Status Explainer::ExactInputs(const LoanRow& row, const CmpRecord& before, const LoanOutput& output,
                              LoanExplanation* out) {
  const MspRecord& after = output.rewrite ? *output.rewrite : row.msp;
  UseStoredValue(&out->installment.used, after.Cuota);
  UseStoredValue(&out->capital.installment, after.Cuota);
  if (before.CPTO_K.blank() && !row.has_balance) return Status::Ok();
  const Balance* balance = nullptr;
  TOLVS_RETURN_IF_ERROR(reads_.LoanBalance(row.msp.N_PRESTAMO.trimmed(), before.CPTO_K.trimmed(),
                                           row.msp.N_PRESTAMO.trimmed(), &balance));
  UseStoredValue(&out->capital.balance, balance->outstanding);
  UseStoredValue(&out->interest.stored_balance, balance->outstanding);
  UseStoredValue(&out->late.overdue, balance->overdue);
  return Status::Ok();
}

// The insurance's inputs the trace does not show: the class minimum, the concept's factors as stored and the
// appraisal row the call read.
Status Explainer::Insurance(const LoanRow& row, const CmpRecord& before, LoanExplanation* out) {
  InsuranceFacts& s = out->insurance;
  s.loan_value = row.msp.Valor;
  s.minimum = before.Valor_Min_Seg;
  s.day_base = RTrim(row.msp.Base_Dias.view()) == "J" ? 365 : 360;
  if (!s.computed || s.fixed) return Status::Ok();
  s.below_minimum = !s.traced;
  if (s.below_minimum) return Status::Ok();
  s.balance = out->capital.balance;  // the same balance service call, before the class is read again
  const std::string* factor = nullptr;
  TOLVS_RETURN_IF_ERROR(reads_.ConceptVariable(s.concept_code, "Fct_Seg_Vida", &factor));
  s.life_factor = *factor;
  TOLVS_RETURN_IF_ERROR(reads_.ConceptVariable(s.concept_code, "Fct_Seg_Inm", &factor));
  s.property_factor = *factor;
  if (!rows_.dcpt.empty()) {
    s.appraisal_found = true;
    s.appraisal_date = rows_.dcpt.front().FCH_TRAMITE;
    s.appraisal_value = rows_.dcpt.front().Valor_Avaluo.value().ToFixed(2);
  }
  return Status::Ok();
}

// The late interest's inputs the trace does not show: the class's spread, the currency row the call read, and
// the overdue balance when no charge was traced.
Status Explainer::Late(const LoanRow& row, LoanExplanation* out) {
  LateInterestFacts& m = out->late;
  const CmpRecord& cmp = host_.CMP();
  m.spread = EqualsFolded(cmp.Suma_Puntos, "S");
  m.points = cmp.Puntos_IM;
  if (m.currency && m.table_rate > 0 && !rows_.mndc.empty()) {
    m.row_found = true;
    m.row_date = rows_.mndc.back().FECHA;
    UseStoredValue(&m.table_rate, rows_.mndc.back().Tasa);
  }
  // A rate with the points that is not above 0, or 400 or more, stops the module before its conversion,
  // the line that traces the sum: it is the module's own sum of the row's rate and the points.
  if (m.currency && m.table_rate > 0 && !m.converted) m.base_rate = m.table_rate + (m.spread ? m.points : 0);
  if (m.posted > 0) UseStoredValue(&m.amount, m.posted);
  // The trace shows the balance, the fraction and the amount; which product of them the amount is, is read
  // off the values.
  if (m.charged) m.fraction_times = FractionTimes(m);
  if (!m.charged && m.rate > 0) {
    const Balance* balance = nullptr;
    TOLVS_RETURN_IF_ERROR(reads_.LoanBalance(row.msp.N_PRESTAMO.trimmed(), cmp.CPTO_K.trimmed(),
                                             row.msp.N_PRESTAMO.trimmed(), &balance));
    m.overdue = balance->overdue;
  }
  return Status::Ok();
}

}  // namespace

Status ExplainLoans(Database& db, const ExplainRequest& request, const ExplanationSink& sink) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month, request.period));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(request.module_path.empty() ? DefaultModulePath() : request.module_path, "TOLVS@F"));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  PeriodPlan plan;
  TOLVS_RETURN_IF_ERROR(
      MakePlan(db, {request.year, request.month, request.type, request.loans, false, request.period}, &plan));
  std::unique_ptr<LoanSource> loans =
      plan.named ? GivenLoans(*plan.named) : PagedLoans(db, plan.only_type, false);
  Explainer explainer(db, module.entry(), plan, request);
  LoanExplanation explanation;
  std::vector<LoanRow> page;
  while (true) {
    TOLVS_RETURN_IF_ERROR(loans->Next(&page));
    if (page.empty()) return Status::Ok();
    for (const LoanRow& loan : page) {
      TOLVS_RETURN_IF_ERROR(explainer.Explain(loan, &explanation));
      TOLVS_RETURN_IF_ERROR(ReadPayFacts(db, &explanation));
      TOLVS_RETURN_IF_ERROR(sink(explanation));
    }
  }
}

}  // namespace tolvs::payroll
