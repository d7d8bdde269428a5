#include "payroll/close/period_close.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/backend/database_files.h"
#include "payroll/close/close_guard.h"
#include "payroll/close/close_inputs.h"
#include "payroll/close/close_records.h"
#include "payroll/close/loan_close.h"
#include "payroll/close/period_events.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/interruption.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_shortfall.h"
#include "payroll/period/run_seen.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {
namespace {

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

// Each loan against what its run saw, when the database keeps it and the run kept any (an older database, or
// entries of a period run before, cannot be checked).
Status CheckLoansAgainstRun(Database& db, const std::string& where, const std::string& type, int year,
                            int month, const std::vector<LoanFacts>& loans,
                            const std::map<std::string, ClassCodes>& classes, const RowsByKey& balances,
                            const Value& first_day, const Value& last_day) {
  bool keeps = false;
  TOLVS_RETURN_IF_ERROR(KeepsRunSeen(db, &keeps));
  if (!keeps) return Status::Ok();
  std::map<std::string, RunSeenRow> seen;
  TOLVS_RETURN_IF_ERROR(ReadRunSeen(db, type, year, month, &seen).Context(where));
  if (seen.empty()) return Status::Ok();
  for (const LoanFacts& loan : loans) {
    const auto run = seen.find(loan.loan);
    if (run == seen.end()) {
      return Status::Error(where + ": loan " + QuotedForMessage(loan.loan) +
                           (loan.entries.empty() ? " has what its run did not deduct kept for the period"
                                                 : " has entries of the period") +
                           " but no record of what its run saw (" + kRunSeenTable +
                           "); run the period again before closing it");
    }
    LoanNow now;
    now.loan = &loan;
    now.codes = &classes.at(loan.class_code);
    const std::vector<Value>* balance = balances.Find(BalanceKey(loan.loan, now.codes->capital_stored));
    if (balance != nullptr) now.balance = &balances.Get(*balance, "SALDO");
    now.first_day = first_day;
    now.last_day = last_day;
    TOLVS_RETURN_IF_ERROR(CheckAgainstRun(where, now, run->second));
  }
  return Status::Ok();
}

}  // namespace

Status TypesWithEntries(Database& db, int year, int month, std::vector<std::string>* types) {
  bool shortfall = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &shortfall));
  std::vector<Value> params{Value::Of(int64_t{year}), Value::Of(int64_t{month})};
  std::string sql = "SELECT TIPO_NOMINA FROM TAB_N WHERE ANO = ? AND MES = ?";
  if (shortfall) {
    sql += std::string(" UNION SELECT TIPO_NOMINA FROM ") + kShortfallTable + " WHERE ANO = ? AND MES = ?";
    const std::vector<Value> again = params;
    params.insert(params.end(), again.begin(), again.end());
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT DISTINCT TIPO_NOMINA FROM (" + sql + ") T ORDER BY TIPO_NOMINA", params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    types->push_back(rows->Get(0).AsText());
  }
}

Status ApplyClose(Database& db, const std::string& type, int year, int month, TypeClose* result) {
  result->type = type;
  const std::string where = TypePeriod(type, year, month);
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT F_INI, F_FIN FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                 PeriodKey(type, year, month), &found, &row));
  if (!found || row[1].is_null() || row[1].AsText().empty())
    return Status::Error(where + ": CPR has no last day F_FIN for the period");
  TOLVS_RETURN_IF_ERROR(CheckPeriodEnd(where, row[1]));
  const Value first_day = row[0];
  const Value last_day = row[1];

  std::vector<LoanFacts> loans;
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, type, year, month, &loans, &result->entries));
  // A loan the pay could bear nothing of, or deferred, has a shortfall and no entries: it closes too.
  bool keeps_shortfall = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &keeps_shortfall));
  std::vector<ShortfallEntry> shortfall;
  ShortfallQuery shortfall_query;
  shortfall_query.type = type;
  shortfall_query.year = year;
  shortfall_query.month = month;
  TOLVS_RETURN_IF_ERROR(ReadShortfall(db, shortfall_query, &shortfall));
  std::map<std::string, std::vector<ShortfallEntry>> shortfall_of;
  for (ShortfallEntry& e : shortfall) shortfall_of[e.loan].push_back(std::move(e));
  if (!shortfall_of.empty()) {
    std::map<std::string, LoanFacts> merged;
    for (LoanFacts& loan : loans) merged[loan.loan] = std::move(loan);
    for (const auto& [loan, rows] : shortfall_of) merged[loan].loan = loan;
    loans.clear();
    for (auto& [loan, facts] : merged) loans.push_back(std::move(facts));
  }
  if (loans.empty()) return Status::Error(where + " has no entries; run the period before closing it");
  std::vector<Value> loans_key = PeriodKey(type, year, month);
  if (keeps_shortfall) {
    const std::vector<Value> again = loans_key;
    loans_key.insert(loans_key.end(), again.begin(), again.end());
  }

  // Every loan's row and class first, so that a refusal names every loan it concerns.
  std::map<std::string, ClassCodes> classes;
  std::map<std::string, std::vector<std::string>> loans_of_class;
  std::vector<std::string> unknown;
  RowsByKey msp_rows;
  TOLVS_RETURN_IF_ERROR(msp_rows.Read(
      db,
      "SELECT MSP.N_PRESTAMO, MSP.CLASE_PRE, MSP.TIPO_NOMINA, MSP.AMORTIZACION, MSP.TRANSCURRIDO, "
      "MSP.F_ULT_INT, MAM.N_PRESTAMO AS MAM_N_PRESTAMO, MAM.GEN_CUOTA AS MAM_GEN_CUOTA FROM MSP LEFT JOIN "
      "MAM "
      "ON MAM.N_PRESTAMO = MSP.N_PRESTAMO WHERE MSP.N_PRESTAMO IN " +
          PeriodLoans(keeps_shortfall),
      loans_key, {"N_PRESTAMO"}));
  RowsByKey balances;  // by loan and concept
  TOLVS_RETURN_IF_ERROR(
      balances.Read(db,
                    "SELECT N_PRESTAMO, CONCEPTO, SALDO, SALDO_MORA FROM SLD WHERE N_PRESTAMO IN " +
                        PeriodLoans(keeps_shortfall),
                    loans_key, {"N_PRESTAMO", "CONCEPTO"}));
  for (LoanFacts& loan : loans) {
    const std::vector<Value>* msp = msp_rows.Find(loan.loan);
    if (msp == nullptr) {
      unknown.push_back(loan.loan);
      continue;
    }
    const std::string loan_type(RTrim(msp_rows.Get(*msp, "TIPO_NOMINA").AsText()));
    if (loan_type != type) {
      return Status::Error(where + ": loan " + QuotedForMessage(loan.loan) +
                           " has entries of the period but is now of payroll type " +
                           QuotedForMessage(loan_type) + "; run the period again");
    }
    loan.class_code = std::string(RTrim(msp_rows.Get(*msp, "CLASE_PRE").AsText()));
    loan.amortization = msp_rows.Get(*msp, "AMORTIZACION");
    loan.elapsed = msp_rows.Get(*msp, "TRANSCURRIDO");
    loan.last_interest = msp_rows.Get(*msp, "F_ULT_INT");
    loan.has_request = !msp_rows.Get(*msp, "MAM_N_PRESTAMO").is_null();
    loan.request = msp_rows.Get(*msp, "MAM_GEN_CUOTA");
    loans_of_class[loan.class_code].push_back(loan.loan);
    if (classes.count(loan.class_code) == 0)
      TOLVS_RETURN_IF_ERROR(ReadClassCodes(db, loan.class_code, &classes[loan.class_code]));
  }
  if (!unknown.empty()) {
    return Status::Error(where + ": loans with entries have no row in MSP: " + ListOfLoans(unknown));
  }
  for (const auto& [code, codes] : classes) {
    if (!codes.found) {
      return Status::Error(where + ": loan class " + QuotedForMessage(code) +
                           " has no row in CMP; its loans " + ListOfLoans(loans_of_class[code]));
    }
    const std::string clash = Clash(codes);
    if (!clash.empty()) {
      return Status::Error(where + ": loan class " + QuotedForMessage(code) + ": " + clash +
                           ", so the close cannot tell their entries apart; its loans with entries: " +
                           ListOfLoans(loans_of_class[code]));
    }
  }
  TOLVS_RETURN_IF_ERROR(
      CheckLoansAgainstRun(db, where, type, year, month, loans, classes, balances, first_day, last_day));

  Changer change(db, result);
  const Target& balance = *FindTarget("SLD", "SALDO");
  const Target& overdue = *FindTarget("SLD", "SALDO_MORA");
  const Target& elapsed = *FindTarget("MSP", "TRANSCURRIDO");
  const Target& last_interest = *FindTarget("MSP", "F_ULT_INT");
  const Target& request = *FindTarget("MAM", "GEN_CUOTA");
  const std::vector<ShortfallEntry> no_shortfall;
  for (const LoanFacts& loan : loans) {
    TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
    ++result->loans;
    const ClassCodes& codes = classes[loan.class_code];
    const std::string name = "loan " + QuotedForMessage(loan.loan);
    const auto kept = shortfall_of.find(loan.loan);
    LoanPeriodTake take;
    TOLVS_RETURN_IF_ERROR(
        TakeOfLoan(where, loan, codes, kept == shortfall_of.end() ? no_shortfall : kept->second, &take));
    if (take.short_or_recovered) {
      const std::string clash = CappedClash(codes);
      if (!clash.empty()) {
        return Status::Error(where + ": " + name + ": loan class " + QuotedForMessage(loan.class_code) +
                             ": " + clash +
                             ", so the close cannot tell apart what was deducted and what was not");
      }
    }
    const LoanCloseChange moves = CloseOfLoan(take);
    if (moves.balance_moves || moves.overdue_moves) {
      const std::vector<Value>* saldo_row = balances.Find(BalanceKey(loan.loan, codes.capital_stored));
      if (saldo_row == nullptr) {
        return Status::Error(
            where + ": " + name +
            (take.capital_posted ? " has a capital entry" : " owes what its run did not deduct") +
            " but no balance in SLD under concept " + QuotedForMessage(codes.capital_stored));
      }
      if (moves.balance_moves) {
        double saldo = 0;
        const Value& before = balances.Get(*saldo_row, "SALDO");
        TOLVS_RETURN_IF_ERROR(NumberOf(before, where + ": " + name + ": SLD.SALDO", &saldo));
        TOLVS_RETURN_IF_ERROR(change.Set(balance, loan.loan, codes.capital_stored, before,
                                         Value::Of(moves.BalanceAfter(saldo))));
      }
      // The overdue part is read only where it moves or pays arrears: a close without either leaves it alone.
      if (moves.overdue_moves || take.due.recovered != 0) {
        double mora = 0;
        const Value& mora_before = balances.Get(*saldo_row, "SALDO_MORA");
        TOLVS_RETURN_IF_ERROR(NumberOf(mora_before, where + ": " + name + ": SLD.SALDO_MORA", &mora));
        if (take.due.recovered > mora) {
          return Status::Error(where + ": " + name + " recovered " + RealToText(take.due.recovered) +
                               " of arrears, more than the overdue part SLD.SALDO_MORA " + RealToText(mora) +
                               " holds now; run the period again before closing it");
        }
        if (moves.overdue_moves) {
          TOLVS_RETURN_IF_ERROR(change.Set(overdue, loan.loan, codes.capital_stored, mora_before,
                                           Value::Of(moves.OverdueAfter(mora))));
        }
      }
    }
    if (moves.term_advances) {
      int64_t months_run = 0, step = 0;
      TOLVS_RETURN_IF_ERROR(
          WholeNumberOf(loan.elapsed, where + ": " + name + ": MSP.TRANSCURRIDO", &months_run));
      TOLVS_RETURN_IF_ERROR(
          WholeNumberOf(loan.amortization, where + ": " + name + ": MSP.AMORTIZACION", &step));
      TOLVS_RETURN_IF_ERROR(change.Set(elapsed, loan.loan, "", loan.elapsed, Value::Of(months_run + step)));
    }
    if (take.capital_posted) {
      ++result->capital_loans;
      result->capital += moves.capital;
    }
    if (moves.interest_moves) {
      TOLVS_RETURN_IF_ERROR(change.Set(last_interest, loan.loan, "", loan.last_interest, last_day));
      ++result->interest_moved;
    }
    if (loan.has_request && !loan.request.is_null() && EqualsFolded(loan.request.AsText(), "G")) {
      TOLVS_RETURN_IF_ERROR(change.Set(request, loan.loan, "", loan.request, Value::Null()));
      ++result->requests_cleared;
    }
    if (take.due.reason == CutReason::Cap) ++result->cut_loans;
    if (take.due.reason == CutReason::Deferral) ++result->deferred_loans;
    result->capitalised += moves.owed;
    result->overdue += moves.overdue;
    result->recovered += take.due.recovered;
  }
  return ApplyPeriodEvents(db, type, year, month, result);
}

namespace {

Status CloseEveryType(Database& db, const CloseRequest& request, CloseResult* result) {
  *result = CloseResult();
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  TOLVS_RETURN_IF_ERROR(CreateCloseTables(db));
  std::vector<std::string> types;
  if (request.type.empty()) {
    TOLVS_RETURN_IF_ERROR(TypesWithEntries(db, request.year, request.month, &types));
    if (types.empty()) {
      return Status::Error("period " + PeriodName(request.year, request.month) +
                           " has no entries of any payroll type; run it before closing it");
    }
  } else {
    bool known = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db, "SELECT 1 FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(request.type)}, &known, &row));
    if (!known) {
      return Status::Error("unknown payroll type " + QuotedForMessage(request.type) +
                           ": it has no row in TNM");
    }
    types.push_back(request.type);
  }
  const std::string now = UtcNow();
  for (const std::string& type : types) {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, request.year, request.month, &at));
    if (at) {
      return Status::Error(TypePeriod(type, request.year, request.month) + " is already closed (at " + *at +
                           "); a period is closed once");
    }
    TOLVS_RETURN_IF_ERROR(CheckCloseOrder(db, type, request.year, request.month));
    std::vector<std::string> gap;
    if (!request.allow_gap)
      TOLVS_RETURN_IF_ERROR(NeverRunBefore(db, type, request.year, request.month, &gap));
    if (!gap.empty()) return Status::Error(GapMessage(type, request.year, request.month, gap));
    TypeClose& close = result->types.emplace_back();
    close.closed_at = now;
    TOLVS_RETURN_IF_ERROR(ApplyClose(db, type, request.year, request.month, &close));
    TOLVS_RETURN_IF_ERROR(RecordClose(db, request.year, request.month, close));
  }
  TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
  if (request.dry_run) return Status::Ok();  // the guard rolls back
  TOLVS_RETURN_IF_ERROR(CheckInPlace(db, "close"));
  return transaction.Commit().Context("committing the close");
}

}  // namespace

// A file moved or deleted while open is refused by SQLite at its first write, as if it were read-only: the
// failure says what happened instead.
Status ClosePeriod(Database& db, const CloseRequest& request, CloseResult* result) {
  const Status s = CloseEveryType(db, request, result);
  if (s.ok()) return s;
  const Status moved = CheckInPlace(db, "close");
  return moved.ok() ? s : moved;
}

}  // namespace tolvs::payroll
