// PayrollHost: HostData and HostServices over a payroll database, for one run of a period.
//
// The period run positions the records for each loan, binds the host to its thread and calls the module. The
// host answers the module from the database: pass-through statements run on it, services read VSV, CPTVAR and
// SLD. What the call leaves for the run to write (its entries, the rewritten loan, trace lines, stops it went
// past) is kept until the run takes it after the call; the host itself writes nothing.
// A value the database holds that a field cannot (see FieldReader), or a database failure outside a
// pass-through statement, is a data error: the run ends with it after the call.
#ifndef TOLVS_PAYROLL_ADAPTER_PAYROLL_HOST_H_
#define TOLVS_PAYROLL_ADAPTER_PAYROLL_HOST_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_data.h"
#include "host/host_services.h"
#include "payroll/backend/database.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

enum class OnStop { End, Continue };

// A stop message shown during the run, with the loan, the last statement it handed over, and what went to
// the clipboard.
struct StopRecord {
  std::string loan;
  std::string message;
  std::string statement;
  std::string clipboard;
};

// A loan as the run reads it: its MSP row, its loan request, and its balance under its class's capital concept
// when SLD has one, read together in one query.
struct LoanRow {
  MspRecord msp;
  MamRecord mam;
  bool has_balance = false;
  std::string balance_concept;
  Amount outstanding = 0;
  Amount overdue = 0;
};

// Thrown from StopWithMessage when stops end the run; caught where the run calls the module.
struct RunEndedAtStop {
  StopRecord stop;
};

class PayrollHost : public HostData, public HostServices {
 public:
  PayrollHost(Database& db, OnStop on_stop);
  // Keeps trace records (as lines, trailing spaces removed) for the run to write; off drops them.
  void set_tracing(bool on) { tracing_ = on; }
  // Sees every pass-through statement as it is handed over.
  void set_statement_observer(std::function<void(std::string_view)> observer) { observer_ = std::move(observer); }

  // Positions the records of one loan: MSP and MAM from `loan`, its class (read once per run), the period and
  // the payroll type; the balance read with the loan answers O_SLDMSP for its capital concept. Clears the
  // per-loan state.
  Status PositionLoan(const LoanRow& loan, const CprRecord& period, const TnmRecord& type);
  // Fetches CMP for `class_code` into `out`; refuses a class without a row.
  Status ReadClass(std::string_view class_code, CmpRecord* out, bool* found);

  // The first data error of the current loan, if any.
  const Status& data_error() const { return data_error_; }
  // What the call left, since the loan was positioned: entries in order, the loan's MSP values when it was
  // rewritten, trace lines, stops continued past.
  std::vector<TabNEntry>& entries() { return entries_; }
  std::optional<std::vector<Value>>& rewrite() { return rewrite_; }
  std::vector<std::string>& trace_lines() { return trace_lines_; }
  std::vector<StopRecord>& stops() { return stops_; }
  // Closes the open pass-through statements (before a commit).
  void CloseStatements();

  MspRecord& MSP() override { return msp_; }
  CmpRecord& CMP() override { return cmp_; }
  CprRecord& CPR() override { return cpr_; }
  TnmRecord& TNM() override { return tnm_; }
  MamRecord& MAM() override { return mam_; }
  LibRow& LIB() override { return lib_; }
  MndcRow& MNDC() override { return mndc_; }
  DcptRow& DCPT() override { return dcpt_; }
  Globals& GLO() override { return glo_; }
  TabNEntry& TAB_N() override { return tab_n_; }

  void RewriteLoan() override;
  void FetchLoanClass() override;
  void PassThrough(Table table, std::string_view statement) override;
  bool ReadNext(Table table) override;
  std::string_view LastError(Table table) override { return state_[Index(table)].error; }
  std::string_view LastBackendError(Table table) override { return state_[Index(table)].backend_error; }
  void StopWithMessage(std::string_view message) override;
  void CopyToClipboard(std::string_view text) override;
  void AppendEntry() override { entries_.push_back(tab_n_); }
  void AppendTrace(const TraceRecord& record) override;

  std::string LEERVSV(std::string_view name, Byte flag, std::string_view description, std::string_view type,
                      std::string_view default_value, std::optional<std::string_view> extra1,
                      std::optional<std::string_view> extra2) override;
  Amount O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte option1, Byte option2,
                  std::optional<Byte> option3) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view arg2, std::string_view arg3,
                        std::string_view variable, Byte option) override;

 private:
  // A pass-through table: its open statement (or the cached rows it is served from) and its error texts.
  struct TableState {
    std::unique_ptr<Cursor> rows;
    std::string error;
    std::string backend_error;
    const std::vector<MndcRow>* cached = nullptr;
    std::size_t next_cached = 0;
  };
  struct Balance {
    bool found = false;
    Amount outstanding = 0;
    Amount overdue = 0;
  };
  template <typename Row>
  bool ReadRow(TableState& s, std::unique_ptr<RowReader<Row>>& reader, Row& row, const char* suffix);
  void CacheCurrencyRows(const std::string& statement);
  static std::size_t Index(Table table) { return static_cast<std::size_t>(table); }
  void DataError(const Status& status);
  std::string LoanContext() const;

  Database& db_;
  OnStop on_stop_;
  bool tracing_ = false;
  std::function<void(std::string_view)> observer_;

  MspRecord msp_;
  std::string loan_key_;  // the MSP row the loan was read from
  CmpRecord cmp_;
  CprRecord cpr_;
  TnmRecord tnm_;
  MamRecord mam_;
  LibRow lib_;
  MndcRow mndc_;
  DcptRow dcpt_;
  Globals glo_;
  TabNEntry tab_n_;

  TableState state_[3];
  std::unique_ptr<RowReader<LibRow>> lib_reader_;
  std::unique_ptr<RowReader<MndcRow>> mndc_reader_;
  std::unique_ptr<RowReader<DcptRow>> dcpt_reader_;
  std::string last_statement_;
  Status data_error_;
  std::vector<TabNEntry> entries_;
  std::optional<std::vector<Value>> rewrite_;
  std::vector<std::string> trace_lines_;
  std::vector<StopRecord> stops_;
  // What the run does not write is read once: system variables, loan classes, concept variables, the
  // currency rows of a repeated statement, and each loan's balances while it is positioned.
  std::map<std::string, std::string, std::less<>> variables_;
  std::map<std::string, std::optional<CmpRecord>, std::less<>> classes_;
  std::map<std::pair<std::string, std::string>, std::string> concept_variables_;
  std::map<std::string, std::vector<MndcRow>, std::less<>> currency_rows_;
  std::map<std::string, Balance, std::less<>> balances_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_PAYROLL_HOST_H_
