#include "payroll/period/loan_call.h"

#include <exception>

#include "host/binding.h"

namespace tolvs::payroll {

LoanResult CallModule(PayrollHost& host, ModuleEntry entry, const LoanRow& row,
                      const std::map<std::string, TypeRows>& types, const CallSettings& settings) {
  const MspRecord& loan = row.msp;
  LoanResult r;
  r.loan = std::string(loan.N_PRESTAMO.trimmed());
  r.type = std::string(loan.TIPO_NOMINA.trimmed());
  auto rows = types.find(r.type);
  if (rows == types.end()) {
    r.status = Status::Error("loan '" + r.loan + "': unknown payroll type '" + r.type + "'");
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
    r.status = Status::Error("loan '" + r.loan + "': stopped: " + stop.stop.message);
    r.ended_at = stop.stop;
    return r;
  } catch (const std::exception& e) {
    r.status = Status::Error("loan '" + r.loan + "': the module failed: " + e.what());
    return r;
  }
  host.CloseStatements();
  r.output = host.TakeOutput();
  r.status = r.output.data_error;
  return r;
}

}  // namespace tolvs::payroll
