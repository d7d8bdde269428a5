// A scripted host for the engine's tests: records and tables in memory, services answering from small maps,
// and every call recorded with its arguments, in order. Tests set what they need and read `calls`.
#ifndef TOLVS_TESTSUPPORT_SCRIPTED_HOST_H_
#define TOLVS_TESTSUPPORT_SCRIPTED_HOST_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/binding.h"
#include "host/day_serial.h"
#include "host/host_data.h"
#include "host/host_services.h"

namespace tolvs::testing {

// The day serial of a civil date.
inline DaySerial Day(int year, unsigned month, unsigned day) {
  return ToDaySerial(
      std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}});
}

// Thrown by StopWithMessage when the script answers "end".
struct RunEndedByUser {};

class ScriptedHost : public HostData, public HostServices {
 public:
  // The result rows of each pass-through table; a statement restarts the cursor.
  std::vector<LibRow> lib_rows;
  std::vector<MndcRow> mndc_rows;
  std::vector<DcptRow> dcpt_rows;
  // Failure injected into the next statement on a table: the host's text and the backend text.
  struct Failure {
    std::string error;
    std::string backend_error;
  };
  std::map<Table, Failure> fail_statement;
  // Loan classes that FetchLoanClass loads by code; a code without an entry leaves CMP as it is.
  std::map<std::string, CmpRecord> classes;

  // System variables; a name without an entry answers the default.
  std::map<std::string, std::string> variables;
  // Balances by option set: "0,0,-" (third option left out), "6,0,-", "0,0,0", "0,0,1".
  std::map<std::string, Amount> balances;
  // Concept variables by variable name.
  std::map<std::string, std::string> concept_variables;
  // How a stop is answered: true lets the run continue, false ends it (RunEndedByUser).
  bool continue_at_stop = true;

  // What the module did, in order: "LEERVSV(MSP:GenNomina,1,...)", "PassThrough(LIB,<statement>)", ...
  std::vector<std::string> calls;
  std::vector<TabNEntry> entries;
  std::vector<std::string> trace;  // trace records, trailing spaces removed
  std::vector<std::string> stops;
  std::vector<std::string> clipboard;
  int rewrites = 0;

  MspRecord msp;
  CmpRecord cmp;
  CprRecord cpr;
  TnmRecord tnm;
  MamRecord mam;
  LibRow lib;
  MndcRow mndc;
  DcptRow dcpt;
  Globals glo;
  TabNEntry tab_n;

  // Calls whose text starts with `prefix`.
  std::vector<std::string> CallsTo(std::string_view prefix) const;

  MspRecord& MSP() override { return msp; }
  CmpRecord& CMP() override { return cmp; }
  CprRecord& CPR() override { return cpr; }
  TnmRecord& TNM() override { return tnm; }
  MamRecord& MAM() override { return mam; }
  LibRow& LIB() override { return lib; }
  MndcRow& MNDC() override { return mndc; }
  DcptRow& DCPT() override { return dcpt; }
  Globals& GLO() override { return glo; }
  TabNEntry& TAB_N() override { return tab_n; }

  void RewriteLoan() override;
  void FetchLoanClass() override;
  void PassThrough(Table table, std::string_view statement) override;
  bool ReadNext(Table table) override;
  std::string_view LastError(Table table) override { return errors_[table].error; }
  std::string_view LastBackendError(Table table) override { return errors_[table].backend_error; }
  void StopWithMessage(std::string_view message) override;
  void CopyToClipboard(std::string_view text) override { clipboard.emplace_back(text); }
  void AppendEntry() override { entries.push_back(tab_n); }
  void AppendTrace(const TraceRecord& record) override { trace.emplace_back(record.trimmed()); }

  std::string FNSQLFMT(std::string_view value) override;
  std::string LEERVSV(std::string_view name, Byte flag, std::string_view description, std::string_view type,
                      std::string_view default_value, std::optional<std::string_view> extra1,
                      std::optional<std::string_view> extra2) override;
  Amount O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte option1, Byte option2,
                  std::optional<Byte> option3) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view arg2, std::string_view arg3,
                        std::string_view variable, Byte option) override;

 private:
  std::map<Table, Failure> errors_;
  std::map<Table, std::size_t> cursor_;
};

// Binds a scripted host to the thread for a scope.
class BoundScriptedHost : public ScriptedHost {
 public:
  BoundScriptedHost() : binding_(*this, *this) {}

 private:
  HostBinding binding_;
};

}  // namespace tolvs::testing

#endif  // TOLVS_TESTSUPPORT_SCRIPTED_HOST_H_
