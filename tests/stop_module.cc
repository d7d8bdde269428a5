// A stand-in module for the payroll host's tests: it drives the host through paths the real module reaches
// only with broken data. What it does depends on the loan's guarantee field:
//   "STOP"  posts an entry, hands a statement that fails to LIB, stops, and posts again after a continue;
//   "NAN"   posts an amount that is not a number;
//   "WRITE" hands a statement that would change the database and posts the backend error's length;
//   other   posts the loan's installment under its capital concept.
#include <cmath>
#include <string>

#include "host/binding.h"
#include "host/host_data.h"

extern "C" __attribute__((visibility("default"))) void TOLVS() {
  using namespace tolvs;
  HostData& host = *BoundHostData();
  const std::string_view behaviour = host.MSP().Garantia.trimmed();
  if (behaviour == "STOP") {
    PostEntry(host, "T1", 1);
    RunSqlQuery(host, Table::LIB, "SELECT * FROM NO_SUCH_TABLE");
    if (!IsBlank(host.LastError(Table::LIB))) {
      host.StopWithMessage(std::string(host.LastError(Table::LIB)) + " LIB  " +
                           std::string(host.LastBackendError(Table::LIB)));
      host.CopyToClipboard("SELECT * FROM NO_SUCH_TABLE");
    }
    PostEntry(host, "T2", 2);
  } else if (behaviour == "NAN") {
    PostEntry(host, "T1", std::nan(""));
  } else if (behaviour == "WRITE") {
    RunSqlQuery(host, Table::LIB, "DELETE FROM MSP");
    PostEntry(host, "W", static_cast<Amount>(host.LastBackendError(Table::LIB).size()));
  } else {
    PostEntry(host, host.CMP().CPTO_K, host.MSP().Cuota);
  }
}
