// PayrollHost: HostData and HostServices over a payroll database, for one run of a period.
//
// The period run positions the records for each loan, binds the host to its thread and calls the module. The
// host answers the module from the database: pass-through statements run on it, services read VSV, CPTVAR and
// SLD (HostReads). What the call leaves for the run to write (its entries, the rewritten loan, trace lines,
// stops it went past) is kept until the run takes it after the call (TakeOutput); the host itself writes
// nothing. A value the database holds that a field cannot (see FieldReader), or a database failure outside a
// pass-through statement, is a data error: it goes with the output, and the run ends with it.
#ifndef TOLVS_PAYROLL_ADAPTER_PAYROLL_HOST_H_
#define TOLVS_PAYROLL_ADAPTER_PAYROLL_HOST_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_data.h"
#include "host/host_services.h"
#include "payroll/adapter/host_reads.h"
#include "payroll/adapter/loan_row.h"
#include "payroll/adapter/memo.h"
#include "payroll/adapter/pass_through_table.h"
#include "payroll/adapter/stop_record.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {

class PayrollHost : public HostData, public HostServices {
 public:
  PayrollHost(Database& db, OnStop on_stop);
  // Keeps trace records (as lines, trailing spaces removed) for the run to write; off drops them.
  void set_tracing(bool on) { tracing_ = on; }
  // Sees every pass-through statement as it is handed over.
  void set_statement_observer(std::function<void(std::string_view)> observer) {
    observer_ = std::move(observer);
  }
  // Answers LEERVSV for the system variable `name` with `value` instead of what VSV holds, without writing
  // it (an explanation traces a loan whatever MSP:DEBUGTOLVU says).
  void set_system_variable(std::string name, std::string value) {
    variable_name_ = std::move(name);
    variable_value_ = std::move(value);
  }
  // Sees every row a pass-through statement delivers, in the table's row buffer, as it is read.
  void set_row_observer(std::function<void(Table)> observer) { row_observer_ = std::move(observer); }

  // Positions the records of one loan: MSP and MAM from `loan`, its class, the period and the payroll type;
  // the balance read with the loan answers O_SLDMSP for its capital concept. Starts a new output. Refuses a
  // loan whose class has no row.
  Status PositionLoan(const LoanRow& loan, const CprRecord& period, const TnmRecord& type);
  // What the call left since the loan was positioned; the host keeps nothing of it.
  LoanOutput TakeOutput();
  // Closes the open pass-through statements (before a commit).
  void CloseStatements();

  MspRecord& MSP() override { return msp_; }
  CmpRecord& CMP() override { return cmp_; }
  CprRecord& CPR() override { return cpr_; }
  TnmRecord& TNM() override { return tnm_; }
  MamRecord& MAM() override { return mam_; }
  LibRow& LIB() override { return lib_.row(); }
  MndcRow& MNDC() override { return mndc_.row(); }
  DcptRow& DCPT() override { return dcpt_.row(); }
  Globals& GLO() override { return glo_; }
  TabNEntry& TAB_N() override { return tab_n_; }

  void RewriteLoan() override { output_.rewrite = msp_; }
  void FetchLoanClass() override;
  void PassThrough(Table table, std::string_view statement) override;
  bool ReadNext(Table table) override;
  std::string_view LastError(Table table) override;
  std::string_view LastBackendError(Table table) override;
  void StopWithMessage(std::string_view message) override;
  void CopyToClipboard(std::string_view text) override;
  void AppendEntry() override { output_.entries.push_back(tab_n_); }
  void AppendTrace(const TraceRecord& record) override;

  std::string LEERVSV(std::string_view name, Byte flag, std::string_view description, std::string_view type,
                      std::string_view default_value, std::optional<std::string_view> extra1,
                      std::optional<std::string_view> extra2) override;
  Amount O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte option1, Byte option2,
                  std::optional<Byte> option3) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view arg2, std::string_view arg3,
                        std::string_view variable, Byte option) override;

 private:
  void DataError(const Status& status);
  std::string LoanContext() const { return "loan " + EscapedForMessage(loan_key_); }
  void HandOverCurrencyRows(std::string_view statement);
  // The first of a currency statement's rows that the rate of the run's month may read (see the .cc).
  std::size_t FirstRateRow(std::string_view statement, const std::vector<MndcRow>& rows);
  PassThroughState& StateOf(Table table);

  Database& db_;
  OnStop on_stop_;
  bool tracing_ = false;
  std::function<void(std::string_view)> observer_;
  std::function<void(Table)> row_observer_;
  std::string variable_name_;  // answered with variable_value_ when not empty
  std::string variable_value_;
  HostReads reads_;

  MspRecord msp_;
  std::string loan_key_;  // the MSP row the loan was read from
  CmpRecord cmp_;
  CprRecord cpr_;
  TnmRecord tnm_;
  MamRecord mam_;
  Globals glo_;
  TabNEntry tab_n_;
  PassThroughTable<LibRow> lib_;
  PassThroughTable<MndcRow> mndc_;
  PassThroughTable<DcptRow> dcpt_;
  // The rows of each currency statement, read at its first hand-over in a run: the same statement is handed
  // over for every loan of a currency class.
  Memo<std::string, std::vector<MndcRow>> currency_rows_;
  // FirstRateRow of each, by the month and the statement.
  Memo<std::string, std::size_t> first_rate_rows_;
  std::string last_statement_;
  int rows_since_hand_over_[3] = {0, 0, 0};  // by table
  LoanOutput output_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_PAYROLL_HOST_H_
