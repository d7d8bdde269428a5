#include "payroll/period/loan_call.h"

#include <cmath>
#include <exception>

#include "host/binding.h"
#include "host/real_text.h"
#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/not_deducted.h"
#include "payroll/period/run_writes.h"

namespace tolvs::payroll {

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
  const LoanRow& row = restored ? restored_row : read;
  const MspRecord& loan = row.msp;
  LoanResult r;
  r.loan = std::string(loan.N_PRESTAMO.trimmed());
  r.type = std::string(loan.TIPO_NOMINA.trimmed());
  r.seen = {std::string(loan.CLASE_PRE.trimmed()),
            row.has_balance,
            row.balance_concept,
            row.outstanding,
            loan.Cuota,
            std::string(loan.EMPLEADO.trimmed()),
            loan.F_Inicio,
            row.overdue};
  auto rows = plan.types.find(r.type);
  if (rows == plan.types.end()) {
    r.status = Status::Error("loan " + QuotedForMessage(r.loan) + ": unknown payroll type " +
                             QuotedForMessage(r.type));
    return r;
  }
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
  // A run on supplied values stores nothing: its installment is the one left in the record.
  const MspRecord& after = r.output.rewrite ? *r.output.rewrite : host.MSP();
  r.installment = after.Cuota;
  if (r.output.rewrite) r.rewritten_from = loan;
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
