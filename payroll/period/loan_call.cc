#include "payroll/period/loan_call.h"

#include <cmath>
#include <exception>

#include "host/binding.h"
#include "host/real_text.h"
#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/level_installment.h"
#include "payroll/period/not_deducted.h"
#include "payroll/period/run_writes.h"

namespace tolvs::payroll {
namespace {

// Years of interest at the loan's own rate that a settlement's installment leaves room for: far more than
// any period charges, so that the module's caps, not this figure, make the installment the balance plus the
// period's interest.
constexpr double kSettlementYears = 10;

// What the period's events ask of the call: `written` is the loan as the run stores it (the rate changed,
// and with the term kept the installment generated again at it), `asked` the loan as the module gets it (a
// settlement's installment takes the whole balance). Both start as the loan read.
Status ApplyRunEvents(const RunEvents& events, const std::string& loan, const std::string& period,
                      LoanRow* written, LoanRow* asked, bool* rewrites) {
  *rewrites = false;
  const auto rate = events.rate_changes.find(loan);
  if (rate != events.rate_changes.end()) {
    MspRecord& m = written->msp;
    m.I = rate->second.rate;
    if (rate->second.keep_term && written->has_balance && written->outstanding > 0) {
      const LevelTerms terms{
          m.I,           static_cast<double>(m.Per_I), m.Base_Dias.trimmed() == "J", m.Plazo, m.Transcurrido,
          m.AMORTIZACION};
      TOLVS_RETURN_IF_ERROR(LevelInstallmentOf(
          terms, written->outstanding,
          "loan " + QuotedForMessage(loan) + ": the rate change from " + period + " keeping the term",
          &m.Cuota));
    }
    *rewrites = true;
  }
  *asked = *written;
  if (events.settlements.contains(loan) && asked->has_balance && asked->outstanding > 0) {
    const double rate_a_year = asked->msp.I > 0 ? asked->msp.I / 100 : 0;
    asked->msp.Cuota = std::ceil(asked->outstanding * (1 + rate_a_year * kSettlementYears));
    asked->mam.GEN_CUOTA = "";  // an installment generated now would replace the one that settles the loan
  }
  return Status::Ok();
}

}  // namespace

LoanResult CallModule(PayrollHost& host, ModuleEntry entry, const LoanRow& read, const PeriodPlan& plan,
                      const CallSettings& settings) {
  // A rerun computes each loan with what it put back of its earlier run, however the row was read.
  LoanRow restored_row;
  const bool restored =
      !plan.restored.empty() && plan.restored.contains(std::string(read.msp.N_PRESTAMO.trimmed()));
  if (restored) {
    restored_row = read;
    ApplyRestored(plan.restored, &restored_row);
  }
  const LoanRow& stored = restored ? restored_row : read;
  LoanResult r;
  r.loan = std::string(stored.msp.N_PRESTAMO.trimmed());
  r.type = std::string(stored.msp.TIPO_NOMINA.trimmed());
  r.seen = {std::string(stored.msp.CLASE_PRE.trimmed()),
            stored.has_balance,
            stored.balance_concept,
            stored.outstanding,
            stored.msp.Cuota,
            std::string(stored.msp.EMPLEADO.trimmed()),
            stored.msp.F_Inicio,
            stored.overdue};
  // A run on supplied values computes what it is given, whatever events the loan has.
  LoanRow written = stored, row = stored;
  bool event_rewrites = false;
  if (!settings.supplied_values) {
    r.status = ApplyRunEvents(plan.events, r.loan, PeriodName(settings.year, settings.month), &written, &row,
                              &event_rewrites);
    if (!r.status.ok()) return r;
  }
  const MspRecord& loan = row.msp;
  auto rows = plan.types.find(r.type);
  if (rows == plan.types.end()) {
    r.status = Status::Error("loan " + QuotedForMessage(r.loan) + ": unknown payroll type " +
                             QuotedForMessage(r.type));
    return r;
  }
  // Late interest is charged once a month, in its last period: the module is told of no overdue balance
  // before.
  if (!rows->second.last_of_month && row.overdue != 0) row.overdue = 0;
  r.status = host.PositionLoan(row, rows->second.period, rows->second.type);
  if (!r.status.ok()) return r;

  Globals& glo = host.GLO();
  glo.ANO = std::to_string(settings.year);
  glo.MES = std::to_string(settings.month);
  glo.STRING = settings.supplied_values ? "P" : "";
  glo.NUMERO = settings.supplied_values ? settings.installments : 0;
  glo.VALORES = settings.supplied_values ? settings.amount : 0;
  if (settings.supplied_values) host.MAM().GEN_CUOTA = "G";
  host.TAB_N() = TabNEntry();
  host.TAB_N().EMPLEADO = loan.EMPLEADO;
  host.TAB_N().N_PRESTAMO = loan.N_PRESTAMO;

  try {
    HostBinding binding(host, host);
    entry();
  } catch (RunEndedAtStop& stop) {
    r.status = Status::Error("loan " + QuotedForMessage(r.loan) + ": stopped: " + stop.stop.message);
    r.ended_at = stop.stop;
    return r;
  } catch (const std::exception& e) {
    r.status = Status::Error("loan " + QuotedForMessage(r.loan) + ": the module failed: " + e.what());
    return r;
  }
  host.CloseStatements();
  r.output = host.TakeOutput();
  r.status = r.output.data_error;
  const bool generated =
      EqualsFolded(row.mam.GEN_CUOTA, "G") || !(loan.Cuota > 0) || settings.supplied_values;
  // The loan as the events changed it is stored when the module does not rewrite it itself; what the run
  // wrote is kept against the loan as it was read, so that a rerun or discard puts the rate back too.
  if (!r.output.rewrite && event_rewrites) r.output.rewrite = written.msp;
  // A run on supplied values stores nothing: its installment is the one left in the record.
  const MspRecord& after = r.output.rewrite ? *r.output.rewrite : host.MSP();
  r.installment = after.Cuota;
  if (r.output.rewrite) r.rewritten_from = stored.msp;
  if (generated && !(after.Cuota > 0 && std::isfinite(after.Cuota))) {
    r.bad_installment =
        BadInstallment{r.loan, after.Cuota,
                       "MSP.VALOR " + RealToText(after.Valor) + ", MSP.PLAZO " + std::to_string(after.Plazo) +
                           ", MSP.AMORTIZACION " + std::to_string(after.AMORTIZACION) +
                           ", MSP.TRANSCURRIDO " + std::to_string(after.Transcurrido) + ", MSP.I " +
                           RealToText(after.I) + ", MSP.PER_I " + std::to_string(after.Per_I)};
  }
  auto facts = plan.classes.find(std::string(loan.CLASE_PRE.trimmed()));
  if (facts != plan.classes.end()) r.not_deducted = NotDeducted(row, rows->second, facts->second, r.output);
  return r;
}

}  // namespace tolvs::payroll
