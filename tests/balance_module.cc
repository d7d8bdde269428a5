// A stand-in module for the payroll host's tests: it posts what O_SLDMSP answers for the loan, with the
// options 0 and 6 and the third option left out ("-"), 1 and 0, under the class's capital concept (whose
// balance the run reads with the loan) as K-, K1, K0 and under its interest concept (which the service reads
// itself) as I-, I1, I0.
#include <string>

#include "host/binding.h"
#include "host/host_data.h"
#include "host/host_services.h"

extern "C" __attribute__((visibility("default"))) void TOLVS() {
  using namespace tolvs;
  HostData& host = *BoundHostData();
  HostServices& services = *BoundHostServices();
  const std::string loan(host.MSP().N_PRESTAMO.trimmed());
  const std::string capital(host.CMP().CPTO_K.trimmed());
  const std::string interest(host.CMP().CPTO_I.trimmed());
  for (const auto& [prefix, concept_code] : {std::pair{"K", capital}, std::pair{"I", interest}}) {
    PostEntry(host, std::string(prefix) + "-", services.O_SLDMSP(loan, concept_code, 0, 6));
    PostEntry(host, std::string(prefix) + "1", services.O_SLDMSP(loan, concept_code, 0, 6, 1));
    PostEntry(host, std::string(prefix) + "0", services.O_SLDMSP(loan, concept_code, 0, 6, 0));
  }
}
