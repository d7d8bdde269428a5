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
