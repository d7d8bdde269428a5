/*
 * Names the pass-through tables and forwards entries and statements to the HostData interface,
 * keeping no state here.
 */
#include "host/host_data.h"

namespace tolvs {

std::string_view TableName(Table table) {
  switch (table) {
    case Table::LIB:
      return "LIB";
    case Table::MNDC:
      return "MNDC";
    case Table::DCPT:
      return "DCPT";
  }
  return "?";
}

void PostEntry(HostData& host, std::string_view concept_code, Amount amount) {
  TabNEntry& entry = host.TAB_N();
  entry.Concepto = concept_code;
  entry.Valor = amount;
  // The append comes last because it queues whatever the buffer holds then.
  host.AppendEntry();
}

void RunSqlQuery(HostData& host, Table table, std::string_view statement) {
  host.PassThrough(table, statement);
}

}  // namespace tolvs
