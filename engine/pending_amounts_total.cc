// PendingAmountsTotal: adds the loan's pending amounts into VlrPend, which the caller sets first: each LIB
// row of MSP.EMPLEADO and MSP.N_PRESTAMO, in date order, that has a reference and a positive amount adds its
// amount less what was applied of it. Writes VlrPend and LOC_SQL. A statement that fails stops the run with
// LIB's message and leaves the statement on the clipboard.
#include <string>

#include "engine/deduction_run.h"

namespace tolvs {

void DeductionRun::PendingAmountsTotal() {
  HostData& host = Host();
  HostServices& services = Services();
  const MspRecord& msp = host.MSP();

  const std::string employee = services.FNSQLFMT(msp.EMPLEADO.trimmed());
  const std::string loan = services.FNSQLFMT(msp.N_PRESTAMO.trimmed());
  *LOC_SQL = "Select * from LIB  WHERE  LIB.EMPLEADO = " + employee + " AND " + " LIB.N_PRESTAMO = " + loan +
             " ORDER BY LIB.FECHA";
  RunSqlQuery(host, Table::LIB, LOC_SQL->trimmed());
  if (!IsBlank(host.LastError(Table::LIB))) {
    host.StopWithMessage(std::string(host.LastError(Table::LIB)) + " LIB  " +
                         std::string(host.LastBackendError(Table::LIB)));
    host.CopyToClipboard(LOC_SQL->trimmed());
  }

  while (host.ReadNext(Table::LIB)) {
    const LibRow& row = host.LIB();
    if (row.Referencia.blank()) continue;
    if (!(row.Valor > 0)) continue;
    VlrPend = VlrPend + (row.Valor - row.Aplicado);
  }
}

}  // namespace tolvs
