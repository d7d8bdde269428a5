/*
 * Computes a loan's future periods by running the payroll module month after month against an
 * in-memory SQLite copy of the rows it needs. ScheduleLoan first fills that scratch database,
 * either from a stored loan or from options that describe a new one, and reads the caller's
 * database for nothing later. Each month then gets a CPR period and, past the known rates, a
 * carried rate, before the module is called and its entries, rewrite and close are stored in
 * scratch. What one month stores is what the next month starts from, so the months must run in
 * order.
 */
#include "payroll/period/loan_schedule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "host/day_serial.h"
#include "host/text.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/mapping/loan_rewrite.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/period_close.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// Copies the rows of `table` whose `column` is `value` (every row when `column` is null) into the scratch
// database.
Status CopyRows(Database& from, Database& to, const char* table, const char* column, const Value& value) {
  // The column list comes from the table's own description, and SELECT and INSERT share it, so
  // position i of the cursor is always parameter i of the insert.
  const TableSpec& described = PayrollTable(table);
  std::string columns, marks;
  for (const ColumnSpec& c : described.columns) {
    columns += (columns.empty() ? "" : ", ") + std::string(c.name);
    marks += marks.empty() ? "?" : ", ?";
  }
  std::unique_ptr<Cursor> rows;
  if (column == nullptr) {
    TOLVS_RETURN_IF_ERROR(from.Query("SELECT " + columns + " FROM " + table, {}, &rows));
  } else {
    TOLVS_RETURN_IF_ERROR(
        from.Query("SELECT " + columns + " FROM " + table + " WHERE " + column + " = ?", {value}, &rows));
  }
  const std::string insert =
      "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" + marks + ")";
  // One buffer serves all the rows; each pass overwrites every position before Execute. The
  // inserts run in the transaction that ScheduleLoan opened on the scratch database, so a failure
  // halfway is rolled back there with the rest of the copy.
  std::vector<Value> values(described.columns.size());
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = rows->Get(static_cast<int>(i));
    TOLVS_RETURN_IF_ERROR(to.Execute(insert, values));
  }
}

// The loan's rows of every table the module reads, into `scratch` (whose schema exists).
Status CopyLoan(Database& db, Database& scratch, const std::string& loan, std::string* type) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT CLASE_PRE, TIPO_NOMINA FROM MSP WHERE N_PRESTAMO = ?",
                                 {Value::Of(loan)}, &found, &row));
  if (!found) return Status::Error("unknown loan " + QuotedForMessage(loan) + ": it has no row in MSP");
  // Taken out of `row` now, because the next QueryRow reuses that vector for the CMP lookup.
  const Value class_code = row[0];
  *type = row[1].AsText();
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT MONEDAINTM FROM CMP WHERE CLASE_PRE = ?", {class_code}, &found, &row));
  // A class without a CMP row does not fail here: the copy goes on, and SchedulePeriodOf refuses
  // the loan when its plan finds no class record.
  const Value currency = found ? row[0] : Value::Of("");
  const Value key = Value::Of(loan);
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "TNM", "TIPO_NOMINA", Value::Of(*type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPR", "TIPO_NOMINA", Value::Of(*type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CMP", "CLASE_PRE", class_code));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MSP", "N_PRESTAMO", key));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MAM", "N_PRESTAMO", key));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "LIB", "N_PRESTAMO", key));
  // Rates are limited to the class's currency, which is what lets EnsureRate take the latest row
  // in the scratch MNDC without filtering by ORIGEN.
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MNDC", "ORIGEN", currency));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "DCPT", "CNSMSPS", key));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "VSV", nullptr, {}));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPTVAR", nullptr, {}));
  return CopyRows(db, scratch, "SLD", "N_PRESTAMO", key);
}

// The rows a loan MSP does not hold reads: its type's and its class's, and the loan made of the options.
Status CopyNewLoan(Database& db, Database& scratch, const std::string& loan, const LoanOptions& options,
                   MspRecord* msp) {
  // The new loan's MSP row is not written here. Its start date depends on the first period, which
  // EnsurePeriod may still have to make up, so `msp` goes back to ScheduleLoan and InsertNewLoan
  // stores it later. The caller's database is only queried.
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT 1 FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &found, &row));
  if (found) {
    return Status::Error(
        "it is in MSP already: --class and the other loan options make a loan MSP does not "
        "hold");
  }
  TOLVS_RETURN_IF_ERROR(CheckNewLoanOptions(options));
  TOLVS_RETURN_IF_ERROR(MakeNewLoan(loan, options, msp));
  const std::string type(msp->TIPO_NOMINA.trimmed());
  const Value class_code = Value::Of(msp->CLASE_PRE.trimmed());
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT MONEDAINTM, CPTO_K FROM CMP WHERE CLASE_PRE = ?", {class_code}, &found, &row));
  if (!found) {
    return Status::Error("its class " + QuotedForMessage(class_code.AsText()) + " has no row in CMP");
  }
  const Value currency = row[0], capital = row[1];
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "TNM", "TIPO_NOMINA", Value::Of(type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPR", "TIPO_NOMINA", Value::Of(type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CMP", "CLASE_PRE", class_code));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MNDC", "ORIGEN", currency));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "VSV", nullptr, {}));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPTVAR", nullptr, {}));
  // The opening balance is the whole amount under the class's capital concept, with nothing
  // overdue. Balance reads this row for the first period's opening figure.
  return scratch.Execute("INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO, SALDO_MORA) VALUES (?, ?, ?, 0)",
                         {Value::Of(loan), capital, Value::Of(options.amount)});
}

// Stores the new loan in the scratch database, started the day before the first period.
Status InsertNewLoan(Database& scratch, MspRecord msp, const std::string& type, int year, int month) {
  // Needs the CPR row of the first period in scratch, so EnsurePeriod must have run for the same
  // type, year and month.
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT F_INI FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
               {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &found, &row));
  const std::optional<DaySerial> first = found ? ParseIsoDate(row[0].AsText()) : std::nullopt;
  if (!first) {
    return Status::Error("payroll type " + QuotedForMessage(type) + ": the period " +
                         PeriodName(year, month) + " in CPR needs a first day F_INI");
  }
  // InterestDays subtracts the start date from the end date, so starting one day early makes the
  // first day count. For a period from 1 to 30 April the start is 31 March, and 30 April minus 31
  // March gives 30 days, not 29.
  msp.F_Inicio = *first - 1;
  const TableSpec& msp_table = PayrollTable("MSP");
  std::string columns, marks;
  for (const ColumnSpec& c : msp_table.columns) {
    columns += (columns.empty() ? "" : ", ") + std::string(c.name);
    marks += marks.empty() ? "?" : ", ?";
  }
  // Reuses the values of the rewrite's UPDATE for an INSERT. This depends on their following the
  // column order of PayrollTable("MSP") with the key last: the resize cuts them to one value per
  // column, matching the placeholders built above.
  std::vector<Value> values = LoanRewriteValues(msp, "");
  values.resize(msp_table.columns.size());  // the key the rewrite would be stored over
  return scratch.Execute("INSERT INTO MSP (" + columns + ") VALUES (" + marks + ")", values);
}

// Text that is not a date gives a year_month_day with month 0 and day 0, whose ok() is false.
// EnsurePeriod and EnsureRate test ok() before using the result.
std::chrono::year_month_day Civil(const Value& iso) {
  const std::optional<DaySerial> serial = ParseIsoDate(iso.AsText());
  return serial ? ToCivil(*serial) : std::chrono::year_month_day{};
}

// Day `day` of the month `months` after (year, month), the last day when `last` or when the month is shorter.
std::string DayOf(int year, int month, int months, unsigned day, bool last) {
  using namespace std::chrono;
  // Adding months carries across years, and `months` may be negative: January 2025 with -1 is
  // December 2024. Day 31 in April becomes 30 through the min below, while `last` turns a 30 April
  // taken from another month into 31 May.
  const year_month ym =
      year_month{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}} +
      std::chrono::months{months};
  const unsigned days = static_cast<unsigned>(year_month_day_last{ym / std::chrono::last}.day());
  const year_month_day date{ym / std::chrono::day{last ? days : std::min(day, days)}};
  return FormatIsoDate(ToDaySerial(date));
}

// Negative when `from` lies before the given month: 26 December 2024 against January 2025 is (2024
// - 2025) * 12 + 12 - 1 = -1.
int MonthsBetween(const std::chrono::year_month_day& from, int year, int month) {
  return (static_cast<int>(from.year()) - year) * 12 + static_cast<int>(static_cast<unsigned>(from.month())) -
         month;
}

// Makes the period's CPR row when there is none, from the type's last period before it (or its first after
// it): the same days of the month, the last day of a month kept the last; true when it was made.
Status EnsurePeriod(Database& scratch, const std::string& type, int year, int month, bool* made_up) {
  *made_up = false;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
               {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &found, &row));
  if (found) return Status::Ok();
  // ANO * 12 + MES numbers the months in one unbroken sequence, so periods compare across years:
  // December 2024 is 24300 and January 2025 is 24301.
  const std::vector<Value> params = {Value::Of(type), Value::Of(int64_t{year * 12 + month})};
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch,
               "SELECT ANO, MES, F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO * 12 + MES "
               "< ? ORDER BY ANO DESC, MES DESC LIMIT 1",
               params, &found, &row));
  // With no earlier period, the nearest later one serves as the pattern, hence the ascending order
  // here against the descending one above.
  if (!found) {
    TOLVS_RETURN_IF_ERROR(
        QueryRow(scratch,
                 "SELECT ANO, MES, F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO * 12 + "
                 "MES > ? ORDER BY ANO, MES LIMIT 1",
                 params, &found, &row));
  }
  if (!found) {
    return Status::Error("payroll type " + QuotedForMessage(type) +
                         " has no period in CPR to follow; its periods' days cannot be made up");
  }
  const int ano = static_cast<int>(row[0].integer), mes = static_cast<int>(row[1].integer);
  const auto first = Civil(row[2]), last = Civil(row[3]);
  if (!first.ok() || !last.ok()) {
    return Status::Error("payroll type " + QuotedForMessage(type) + ": the period " + PeriodName(ano, mes) +
                         " in CPR needs a first day F_INI and a last day F_FIN");
  }
  // Tells a period that closes at month end from one that closes on a fixed day. A pattern ending
  // 30 April gives 31 May, but one ending 25 April gives 25 May.
  const auto is_last = [](const std::chrono::year_month_day& d) {
    return d.day() == std::chrono::year_month_day_last{d.year() / d.month() / std::chrono::last}.day();
  };
  // The offset keeps a period that begins in the month before its own. If January 2025 runs from
  // 26 December to 25 January, February gets offset -1 for F_INI and 0 for F_FIN, so it runs from
  // 26 January to 25 February.
  const std::string f_ini =
      DayOf(year, month, MonthsBetween(first, ano, mes), static_cast<unsigned>(first.day()), is_last(first));
  const std::string f_fin =
      DayOf(year, month, MonthsBetween(last, ano, mes), static_cast<unsigned>(last.day()), is_last(last));
  // The made-up row stays in scratch, so it is found as the pattern when the following month has
  // no row either.
  TOLVS_RETURN_IF_ERROR(
      scratch.Execute("INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES (?, ?, ?, ?, ?)",
                      {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month}), Value::Of(f_ini),
                       Value::Of(f_fin)}));
  *made_up = true;
  return Status::Ok();
}

// A month after the last rate MNDC holds for the loan's currency takes the last known rate: a copy of the
// latest row, dated the month's first day, is added to the scratch copy; true when it was. A month inside the
// known rates keeps what it has, as a run would find it.
Status EnsureRate(Database& scratch, int year, int month, bool* carried) {
  *carried = false;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT ORIGEN, FECHA, TASA, TASA_PROY FROM MNDC ORDER BY FECHA DESC LIMIT 1", {},
               &found, &row));
  if (!found) return Status::Ok();
  const auto latest = Civil(row[1]);
  // With a latest rate of 15 March, March gives 0 and keeps its rates, while April gives -1 and
  // gets a copy dated 1 April. That copy is then the latest row, so May in turn carries it on. A
  // currency without rates, or a latest date that cannot be read, adds nothing.
  if (!latest.ok() || MonthsBetween(latest, year, month) >= 0) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(
      scratch.Execute("INSERT INTO MNDC (ORIGEN, FECHA, TASA, TASA_PROY) VALUES (?, ?, ?, ?)",
                      {row[0], Value::Of(PeriodName(year, month) + "-01"), row[2], row[3]}));
  *carried = true;
  return Status::Ok();
}

// Brings a stored concept code to the form the module posts, so that the two can be compared. The
// second trim matters when the cut falls just after a space: at four bytes "ABC DE" becomes "ABC "
// and then "ABC".
std::string AsPosted(std::string_view stored) {
  const std::string_view trimmed = RTrim(stored);
  return std::string(RTrim(trimmed.substr(0, std::min(trimmed.size(), kPostedCodeBytes))));
}

// Gives 0 when the loan has no row under the concept or the query fails. The amount is accepted as
// a real or an integer, since SQLite can hand back a whole number as either.
double Balance(Database& scratch, const std::string& loan, const std::string& concept_code) {
  bool found = false;
  std::vector<Value> row;
  if (!QueryRow(scratch, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                {Value::Of(loan), Value::Of(concept_code)}, &found, &row)
           .ok() ||
      !found)
    return 0;
  return row[0].kind == Value::Kind::Real ? row[0].real : static_cast<double>(row[0].integer);
}

// The days of interest the module counted: from the last-interest date (the start, when empty) to the
// period's last day within the type's most days.
long InterestDays(const LoanRow& loan, const TypeRows& rows) {
  // Both ends of the period count, hence the + 1. For 1 to 31 May with Dias_Max 30, the length is
  // 31, `most` is 30 and `end` is 30 May; from a last-interest date of 30 April that gives 30
  // days.
  const long long length = static_cast<long long>(rows.period.F_Fin) - rows.period.F_Ini + 1;
  const long long most = std::min<long long>(length, static_cast<long long>(rows.type.Dias_Max));
  const long long end =
      std::min<long long>(rows.period.F_Fin, static_cast<long long>(rows.period.F_Ini) + most - 1);
  const DaySerial from = IsEmptyDate(loan.msp.F_Ult_Int) ? loan.msp.F_Inicio : loan.msp.F_Ult_Int;
  return static_cast<long>(end - from);
}

// One period of the loan on the scratch database: the run's call, its entries and rewrite stored, the close.
Status SchedulePeriodOf(Database& scratch, ModuleEntry entry, const std::string& loan,
                        const std::string& type, SchedulePeriod* out) {
  // The caller must have set year and month in `out`. The plan is built anew for each period, so
  // it reads the loan as the previous period's rewrite and close left it.
  PeriodPlan plan;
  TOLVS_RETURN_IF_ERROR(MakePlan(scratch, {out->year, out->month, type, {loan}}, &plan));
  const LoanRow& row = plan.named->front();
  const ClassFacts& facts = plan.classes.at(std::string(row.msp.CLASE_PRE.trimmed()));
  if (!facts.found) {
    return Status::Error("loan " + QuotedForMessage(loan) + ": its class " +
                         QuotedForMessage(row.msp.CLASE_PRE.trimmed()) + " has no row in CMP");
  }
  const CmpRecord& cmp = facts.record;
  const std::string capital_code(cmp.CPTO_K.trimmed());
  // Read before the call and again after the commit, so opening and closing frame exactly this
  // period's stored changes.
  out->opening = Balance(scratch, loan, capital_code);

  CallSettings settings;
  settings.year = out->year;
  settings.month = out->month;
  PayrollHost host(scratch, OnStop::End);
  LoanResult r = CallModule(host, entry, row, plan, settings);
  // The host's statements are closed before the write transaction begins on the same scratch
  // connection.
  host.CloseStatements();
  // A failure of the call, a stop message and an amount that is not finite each end the schedule
  // here, before any of the period's results are stored.
  if (!r.status.ok()) return r.status;
  if (r.ended_at) return Status::Error("loan " + QuotedForMessage(loan) + ": " + r.ended_at->message);
  TOLVS_RETURN_IF_ERROR(CheckPostedAmounts(r));

  // The class's codes are cut just as the entries' codes are below; a longer stored code would
  // otherwise never equal its posted form.
  const std::string capital = AsPosted(cmp.CPTO_K.view()), interest = AsPosted(cmp.CPTO_I.view()),
                    insurance = AsPosted(cmp.CPTO_S.view()), late = AsPosted(cmp.Cpto_iM.view());
  TOLVS_RETURN_IF_ERROR(scratch.Begin(true));
  Status s;
  int64_t sequence = 0;
  for (const TabNEntry& e : r.output.entries) {
    const std::string code = AsPosted(e.Concepto.view());
    // An empty class code must not claim entries that have no concept, so it is skipped. When a
    // class uses one code for two purposes, the first match in this chain takes the amount, and
    // capital comes first.
    if (!capital.empty() && code == capital) {
      out->capital += e.Valor;
    } else if (!interest.empty() && code == interest) {
      out->interest += e.Valor;
      out->interest_days = InterestDays(row, plan.types.at(type));
    } else if (!insurance.empty() && code == insurance) {
      out->insurance += e.Valor;
    } else if (code == late) {
      out->late_interest += e.Valor;
    }
    // Entries under a concept outside the four above still count here, so the total can exceed the
    // sum of the parts.
    out->total += e.Valor;
    // After a failed insert the loop stops writing but goes on; `s` keeps the first error for the
    // rollback below.
    if (s.ok()) {
      s = scratch.Execute(
          "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) "
          "VALUES (?, "
          "?, ?, ?, ?, ?, ?, ?)",
          {Value::Of(type), Value::Of(int64_t{out->year}), Value::Of(int64_t{out->month}),
           Value::Of(++sequence), Value::Of(e.EMPLEADO.trimmed()), Value::Of(loan), Value::Of(code),
           Value::Of(e.Valor)});
    }
  }
  // The rewritten loan is stored before the close runs, in the same transaction as the entries. A
  // period with no entries skips the close.
  if (s.ok() && r.output.rewrite)
    s = scratch.Execute(LoanRewriteStatement(), LoanRewriteValues(*r.output.rewrite, loan));
  TypeClose close;
  if (s.ok() && sequence > 0) s = ApplyClose(scratch, type, out->year, out->month, &close);
  // Entries, rewrite and close are dropped together, so scratch never keeps half a period.
  if (!s.ok()) {
    scratch.Rollback();
    return s;
  }
  TOLVS_RETURN_IF_ERROR(scratch.Commit());
  out->closing = Balance(scratch, loan, capital_code);
  bool found = false;
  std::vector<Value> msp;
  TOLVS_RETURN_IF_ERROR(QueryRow(scratch,
                                 "SELECT PLAZO, TRANSCURRIDO, AMORTIZACION FROM MSP WHERE N_PRESTAMO = ?",
                                 {Value::Of(loan)}, &found, &msp));
  // Uses the loan as this period left it: PLAZO 360, TRANSCURRIDO 90 and AMORTIZACION 30 leave
  // (360 - 90) / 30 = 9 installments. With AMORTIZACION 0 the field is left unset rather than
  // divided by zero.
  if (found && msp[2].integer != 0) {
    out->installments_left =
        static_cast<double>(msp[0].integer - msp[1].integer) / static_cast<double>(msp[2].integer);
  }
  return Status::Ok();
}

}  // namespace

// CopyNewLoan calls this before it makes the loan. A term left out passes; one that is given must
// be exactly the installments times kSimulatedAmortization.
Status CheckNewLoanOptions(const LoanOptions& options) {
  TOLVS_RETURN_IF_ERROR(CheckLoanOptions(options));
  if (options.term && *options.term != kSimulatedAmortization * options.installments) {
    return Status::Error("--term " + std::to_string(*options.term) + " is not --installments " +
                         std::to_string(options.installments) + " of " +
                         std::to_string(kSimulatedAmortization) +
                         " days: each period counts the installments left from the term (give --term " +
                         std::to_string(kSimulatedAmortization * options.installments) + " or leave it out)");
  }
  return Status::Ok();
}

// On an error `schedule` keeps the periods reached so far, the failing one last and possibly
// partly filled, so callers should go by the status.
Status ScheduleLoan(Database& db, const ScheduleRequest& request, Schedule* schedule) {
  *schedule = Schedule();
  schedule->loan = request.loan;
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  // Zero is accepted and means no fixed number: the loop below then runs until the loan is paid or
  // kMostScheduledPeriods is reached.
  if (request.periods < 0 || request.periods > kMostScheduledPeriods) {
    return Status::Error("invalid number of periods " + std::to_string(request.periods) + ": it is 1 to " +
                         std::to_string(kMostScheduledPeriods));
  }
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(request.module_path.empty() ? DefaultModulePath() : request.module_path, "TOLVS@F"));
  std::unique_ptr<Database> scratch;
  TOLVS_RETURN_IF_ERROR(OpenSqlite(":memory:", true, &scratch));
  TOLVS_RETURN_IF_ERROR(CreateSchema(*scratch));
  MspRecord new_loan;
  {
    // One read transaction spans all the copying, so the tables are seen in a single state. The
    // guard's scope ends before the first module call, and the periods work on scratch alone.
    TransactionGuard reading(db);
    TOLVS_RETURN_IF_ERROR(reading.BeginRead());
    TOLVS_RETURN_IF_ERROR(scratch->Begin(true));
    Status s;
    if (request.new_loan) {
      s = CopyNewLoan(db, *scratch, request.loan, *request.new_loan, &new_loan);
      schedule->type = std::string(new_loan.TIPO_NOMINA.trimmed());
    } else {
      s = CopyLoan(db, *scratch, request.loan, &schedule->type);
    }
    if (s.ok()) s = scratch->Commit();
    if (!s.ok()) {
      scratch->Rollback();
      return s;
    }
  }
  const int most = request.periods > 0 ? request.periods : kMostScheduledPeriods;
  int year = request.year, month = request.month;
  for (int n = 0; n < most; ++n) {
    // The reference stays valid through the pass because the vector grows again only at the start
    // of the next one.
    SchedulePeriod& period = schedule->periods.emplace_back();
    period.year = year;
    period.month = month;
    TOLVS_RETURN_IF_ERROR(EnsurePeriod(*scratch, schedule->type, year, month, &period.made_up));
    // Must come after EnsurePeriod, which provides the F_INI it reads, and before
    // SchedulePeriodOf, which plans from the MSP row. It runs once, as later periods use the
    // stored row.
    if (n == 0 && request.new_loan)
      TOLVS_RETURN_IF_ERROR(InsertNewLoan(*scratch, new_loan, schedule->type, year, month));
    TOLVS_RETURN_IF_ERROR(EnsureRate(*scratch, year, month, &period.rate_carried));
    TOLVS_RETURN_IF_ERROR(SchedulePeriodOf(*scratch, module.entry(), request.loan, schedule->type, &period)
                              .Context("period " + PeriodName(year, month)));
    if (period.closing <= 0) {
      schedule->paid = true;
      break;
    }
    // December 2025 moves on to January 2026. Passing year 9999 ends the schedule with status ok
    // but `paid` not set, just as running out of periods does.
    if (++month > 12) {
      month = 1;
      if (++year > 9999) break;
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
