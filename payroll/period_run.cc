/*
 * Runs the payroll module over the loans of one period and stores the entries it posts in TAB_N,
 * all in one transaction. Execute checks the options, loads the module and opens the transaction;
 * RunLoans loads the payroll types, removes the entries to be replaced, sets the sequence numbers
 * and passes loans to RunLoan one at a time. The loans share one host, the loaded type rows and
 * the counters in the result. The first error ends the run and rolls back its changes. A
 * simulation follows the same path, but collects its entries in the result and is always rolled
 * back.
 */
#include "payroll/period_run.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>

#include "host/binding.h"
#include "host/real_text.h"
#include "payroll/field_reader.h"
#include "payroll/module_loader.h"
#include "payroll/record_columns.h"
#include "payroll/schema.h"

namespace tolvs::payroll {
namespace {

constexpr int kPageSize = 500;

// Lists the columns in the order of the table's specification. ReadLoans takes column 0 as the
// loan key, so N_PRESTAMO has to stay first there.
std::string MspColumns() {
  std::string out;
  for (const ColumnSpec& c : PayrollTable("MSP").columns) out += (out.empty() ? "" : ", ") + std::string(c.name);
  return out;
}

// Year 2024 and month 3 give "2024-03".
std::string PeriodName(int year, int month) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d", year, month);
  return buffer;
}

// Reads MSP rows of a query, whose first column is N_PRESTAMO, into loan records.
Status ReadLoans(Cursor& rows, std::vector<MspRecord>* loans) {
  bool has_row = false;
  std::unique_ptr<RowReader<MspRecord>> fields;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows.Next(&has_row));
    if (!has_row) return Status::Ok();
    // Made at the first row and reused for the others; a query without rows needs no reader.
    if (!fields) fields = std::make_unique<RowReader<MspRecord>>(rows);
    MspRecord loan;
    const std::string key = rows.View(0).AsText();
    FieldReader reader("loan ", key);
    fields->Read(rows, loan, reader);
    TOLVS_RETURN_IF_ERROR(reader.status());
    loans->push_back(loan);
  }
}

// The CPR and TNM rows of one payroll type for the period.
struct TypeRows {
  CprRecord period;
  TnmRecord type;
};

// The state of a single run. It keeps references to the database and the options, which must
// outlive it.
class Run {
 public:
  Run(Database& db, const RunOptions& options, RunResult* result)
      : db_(db), options_(options), result_(result), trace_file_(), host_(db, options.on_stop, nullptr) {}

  // Checks what can be checked before the transaction opens, so that a bad period, schema or
  // module path fails without touching the data. After that there is one way out: whatever
  // RunLoans returns, the statements are closed, the transaction is ended and the stops and the
  // time taken are recorded.
  Status Execute() {
    if (options_.month < 1 || options_.month > 12) {
      return Status::Error("invalid period: month " + std::to_string(options_.month) + " is not 1 to 12");
    }
    if (options_.year < 1801 || options_.year > 9999) {
      return Status::Error("invalid period: year " + std::to_string(options_.year) + " is not 1801 to 9999");
    }
    if (options_.workers != 1) return Status::Error("only one worker is available in this build");
    TOLVS_RETURN_IF_ERROR(CheckSchema(db_));
    if (!options_.trace_path.empty()) {
      trace_file_.open(options_.trace_path, std::ios::out | std::ios::trunc);
      if (!trace_file_) return Status::Error("cannot write the trace file " + options_.trace_path);
      host_.set_trace(&trace_file_);
    }
    host_.set_statement_observer(options_.observe_statement);
    TOLVS_RETURN_IF_ERROR(
        module_.Load(options_.module_path.empty() ? DefaultModulePath() : options_.module_path, "TOLVS@F"));

    // True for a run that will write, false for a simulation.
    TOLVS_RETURN_IF_ERROR(db_.Begin(!options_.simulate));
    const auto started = std::chrono::steady_clock::now();
    Status status = RunLoans();
    // Done before the transaction ends, whether by commit or by rollback.
    host_.CloseStatements();
    if (status.ok() && !options_.simulate) {
      status = db_.Commit().Context("committing the period");
    }
    // A failed commit comes here too, since its error has replaced the status.
    if (!status.ok() || options_.simulate) db_.Rollback();
    result_->stops = host_.stops();
    result_->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (trace_file_.is_open()) {
      trace_file_.close();
      // Closing flushes the stream, so a late write error shows only now. It is reported only if
      // nothing failed before, so that it does not hide the first error.
      if (!trace_file_ && status.ok()) status = Status::Error("writing the trace file " + options_.trace_path);
    }
    return status;
  }

 private:
  // Takes one of two ways: the loans named in the options, whose own entries are replaced, or the
  // loans of the chosen types, whose entries for the period are replaced as a whole.
  Status RunLoans() {
    std::vector<std::string> types;
    TOLVS_RETURN_IF_ERROR(Types(&types));
    // Before any DELETE, so a type without its TNM or CPR row ends the run while the period's
    // entries are still untouched.
    for (const std::string& type : types) TOLVS_RETURN_IF_ERROR(LoadType(type));

    if (!options_.loans.empty()) {
      std::vector<MspRecord> loans;
      TOLVS_RETURN_IF_ERROR(NamedLoans(&loans));
      if (!options_.simulate) {
        // Only the named loans lose their entries; those of other loans in the period stay and
        // keep their numbers.
        for (const MspRecord& loan : loans) {
          TOLVS_RETURN_IF_ERROR(db_.Execute(
              "DELETE FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND N_PRESTAMO = ?",
              {Value::Of(loan.TIPO_NOMINA.trimmed()), Value::Of(int64_t{options_.year}),
               Value::Of(int64_t{options_.month}), Value::Of(loan.N_PRESTAMO.trimmed())}));
        }
      }
      // Must follow the deletes, so that the highest number is taken from the rows that remain. If
      // that is 120, the first new entry gets 121.
      TOLVS_RETURN_IF_ERROR(StartSequences(types));
      for (const MspRecord& loan : loans) TOLVS_RETURN_IF_ERROR(RunLoan(loan, static_cast<long>(loans.size())));
      return Status::Ok();
    }

    if (!options_.simulate) {
      for (const std::string& type : types) {
        TOLVS_RETURN_IF_ERROR(db_.Execute("DELETE FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                          {Value::Of(type), Value::Of(int64_t{options_.year}),
                                           Value::Of(int64_t{options_.month})}));
      }
    }
    // The period's rows for these types are gone by now in a writing run, so numbering starts
    // again at 1.
    TOLVS_RETURN_IF_ERROR(StartSequences(types));
    long total = 0;
    // Used only for the progress report; the paging below finds its own end.
    TOLVS_RETURN_IF_ERROR(CountLoans(&total));
    // Loans a page at a time in key order, so memory does not grow with the period.
    const std::string columns = MspColumns();
    const std::string by_type = options_.type.empty() ? "" : " AND TIPO_NOMINA = ?";
    std::string last;
    bool first = true;
    // Each page starts strictly after the last key of the page before, so no loan is run twice;
    // only the first page uses ">=", to leave out no key at the start. With 1200 loans the pages
    // hold 500, 500 and 200, and the short page ends the loop. With exactly 1000, a third query
    // finds nothing and ends it.
    while (true) {
      std::vector<Value> params{Value::Of(last)};
      if (!options_.type.empty()) params.push_back(Value::Of(options_.type));
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT " + columns + " FROM MSP WHERE N_PRESTAMO " + (first ? ">=" : ">") +
                                          " ?" + by_type + " ORDER BY N_PRESTAMO LIMIT " + std::to_string(kPageSize),
                                      params, &rows));
      std::vector<MspRecord> page;
      TOLVS_RETURN_IF_ERROR(ReadLoans(*rows, &page));
      // The page is in memory, so the cursor is released before RunLoan issues statements on the
      // same connection.
      rows.reset();
      if (page.empty()) return Status::Ok();
      for (const MspRecord& loan : page) TOLVS_RETURN_IF_ERROR(RunLoan(loan, total));
      last = std::string(page.back().N_PRESTAMO.trimmed());
      first = false;
      if (page.size() < static_cast<std::size_t>(kPageSize)) return Status::Ok();
    }
  }

  // Finds the payroll types to load: the one in the options, or those of the named loans, or those
  // present in MSP. A type given in the options is not looked up here; LoadType refuses it if TNM
  // does not have it.
  Status Types(std::vector<std::string>* types) {
    if (!options_.type.empty()) {
      types->push_back(options_.type);
      return Status::Ok();
    }
    std::unique_ptr<Cursor> rows;
    if (options_.loans.empty()) {
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT DISTINCT TIPO_NOMINA FROM MSP ORDER BY TIPO_NOMINA", {}, &rows));
    } else {
      std::string placeholders;
      std::vector<Value> params;
      // One placeholder for each loan, so three loans give "?, ?, ?" and the keys are bound rather
      // than put into the SQL. A key without a row adds no type here and is reported by
      // NamedLoans.
      for (const std::string& loan : options_.loans) {
        placeholders += placeholders.empty() ? "?" : ", ?";
        params.push_back(Value::Of(loan));
      }
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT DISTINCT TIPO_NOMINA FROM MSP WHERE N_PRESTAMO IN (" + placeholders +
                                          ") ORDER BY TIPO_NOMINA",
                                      params, &rows));
    }
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      types->push_back(rows->Get(0).AsText());
    }
  }

  // Reads the type's TNM row and its CPR row for the period into types_, where RunLoan looks them
  // up. Either row missing is an error that names the type.
  Status LoadType(const std::string& type) {
    TypeRows rows;
    std::unique_ptr<Cursor> cursor;
    bool found = false;
    TOLVS_RETURN_IF_ERROR(db_.Query("SELECT * FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &cursor));
    TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
    if (!found) return Status::Error("unknown payroll type '" + type + "': it has no row in TNM");
    // One reader serves both rows; its status is checked once, after the second has been read.
    FieldReader reader("payroll type ", type);
    RowReader<TnmRecord>(*cursor).Read(*cursor, rows.type, reader);
    TOLVS_RETURN_IF_ERROR(db_.Query("SELECT * FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                    {Value::Of(type), Value::Of(int64_t{options_.year}),
                                     Value::Of(int64_t{options_.month})},
                                    &cursor));
    TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
    if (!found) {
      return Status::Error("payroll type '" + type + "' has no period " + PeriodName(options_.year, options_.month) +
                           " in CPR");
    }
    RowReader<CprRecord>(*cursor).Read(*cursor, rows.period, reader);
    TOLVS_RETURN_IF_ERROR(reader.status());
    // Zero or less counts as a missing date. Equal dates pass, as a period of one day.
    if (rows.period.F_Ini <= 0 || rows.period.F_Fin <= 0 || rows.period.F_Fin < rows.period.F_Ini) {
      return Status::Error("payroll type '" + type + "': the period " + PeriodName(options_.year, options_.month) +
                           " in CPR needs a first day F_INI and a last day F_FIN not before it");
    }
    types_[type] = rows;
    return Status::Ok();
  }

  // Queries one key at a time, so that an unknown loan can be named in the error, then puts the
  // loans in key order without repeats.
  Status NamedLoans(std::vector<MspRecord>* loans) {
    const std::string sql = "SELECT " + MspColumns() + " FROM MSP WHERE N_PRESTAMO = ?";
    for (const std::string& key : options_.loans) {
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(db_.Query(sql, {Value::Of(key)}, &rows));
      // If the count has not grown after the read, the key has no row.
      const std::size_t before = loans->size();
      TOLVS_RETURN_IF_ERROR(ReadLoans(*rows, loans));
      if (loans->size() == before) return Status::Error("unknown loan '" + key + "': it has no row in MSP");
      const MspRecord& loan = loans->back();
      // When a type is given, Types lists that type alone, so a loan of another type would have no
      // rows loaded for it.
      if (!options_.type.empty() && !SameText(loan.TIPO_NOMINA, options_.type)) {
        return Status::Error("loan '" + key + "' is of payroll type '" + std::string(loan.TIPO_NOMINA.trimmed()) +
                             "', not '" + options_.type + "'");
      }
    }
    std::sort(loans->begin(), loans->end(), [](const MspRecord& a, const MspRecord& b) {
      return a.N_PRESTAMO.trimmed() < b.N_PRESTAMO.trimmed();
    });
    // unique drops only neighbours that are equal, so it needs the sort above. Keys B, A, B become
    // A, B, and a loan named twice is run and posted once.
    loans->erase(std::unique(loans->begin(), loans->end(),
                             [](const MspRecord& a, const MspRecord& b) {
                               return a.N_PRESTAMO.trimmed() == b.N_PRESTAMO.trimmed();
                             }),
                 loans->end());
    return Status::Ok();
  }

  // Counts with the same type filter as the paging in RunLoans, so that progress is measured
  // against the loans it will visit.
  Status CountLoans(long* total) {
    std::unique_ptr<Cursor> rows;
    if (options_.type.empty()) {
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT count(*) FROM MSP", {}, &rows));
    } else {
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT count(*) FROM MSP WHERE TIPO_NOMINA = ?", {Value::Of(options_.type)}, &rows));
    }
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    *total = has_row ? static_cast<long>(rows->Get(0).integer) : 0;
    return Status::Ok();
  }

  // Entries continue after those the period already holds (none, after a whole period is replaced).
  Status StartSequences(const std::vector<std::string>& types) {
    for (const std::string& type : types) {
      std::unique_ptr<Cursor> rows;
      // MAX over no rows is null, which COALESCE turns into 0, so the first entry is numbered 1.
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT COALESCE(MAX(SECUENCIA), 0) FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? "
                                      "AND MES = ?",
                                      {Value::Of(type), Value::Of(int64_t{options_.year}),
                                       Value::Of(int64_t{options_.month})},
                                      &rows));
      bool has_row = false;
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      sequence_[type] = has_row ? rows->Get(0).integer : 0;
    }
    return Status::Ok();
  }

  // Runs the module on one loan and records what it posts. The host is positioned on the loan and
  // its type's rows, the globals are filled, the module is called, and its entries are then
  // checked, added to the summary and inserted or collected. An error returned here makes Execute
  // roll back the loans already done as well.
  Status RunLoan(const MspRecord& loan, long total) {
    const std::string key(loan.N_PRESTAMO.trimmed());
    const std::string type(loan.TIPO_NOMINA.trimmed());
    auto rows = types_.find(type);
    if (rows == types_.end()) return Status::Error("loan '" + key + "': unknown payroll type '" + type + "'");
    TOLVS_RETURN_IF_ERROR(host_.PositionLoan(loan, rows->second.period, rows->second.type));

    Globals& glo = host_.GLO();
    glo.ANO = std::to_string(options_.year);
    glo.MES = std::to_string(options_.month);
    // Mode "P" and the supplied installments and amount go to the module only in a simulation; a
    // writing run passes an empty mode and zeros.
    glo.STRING = options_.simulate ? "P" : "";
    glo.NUMERO = options_.simulate ? options_.installments : 0;
    glo.VALORES = options_.simulate ? options_.amount : 0;
    if (options_.simulate) host_.MAM().GEN_CUOTA = "G";
    // Starts from a blank entry, so that nothing set for the previous loan is carried over, and
    // then fills in the employee and the loan.
    host_.TAB_N() = TabNEntry();
    host_.TAB_N().EMPLEADO = loan.EMPLEADO;
    host_.TAB_N().N_PRESTAMO = loan.N_PRESTAMO;

    try {
      // The module entry takes no arguments and works on the host bound here. The binding ends
      // with this block, also when the module throws.
      HostBinding binding(host_, host_);
      module_.entry()();
    } catch (RunEndedAtStop& stop) {
      // Kept apart from the error text, so that the caller can tell which stop ended the run.
      result_->ended_at = stop.stop;
      return Status::Error("loan '" + key + "': stopped: " + stop.stop.message);
    } catch (const std::exception& e) {
      return Status::Error("loan '" + key + "': the module failed: " + e.what());
    }
    // Errors the host noted during the call are looked at before any entry is used.
    TOLVS_RETURN_IF_ERROR(host_.data_error());

    for (const TabNEntry& entry : host_.entries()) {
      // A NaN or an infinity would spoil the concept's total, so it ends the run before it is
      // added or stored.
      if (!std::isfinite(entry.Valor)) {
        return Status::Error("loan '" + key + "': the module posted " + RealToText(entry.Valor) + " under concept '" +
                             std::string(entry.Concepto.trimmed()) + "', which is not an amount");
      }
      const std::string concept_code(entry.Concepto.trimmed());
      // Creates the summary the first time a concept appears. Entries with a blank concept are
      // gathered under the empty key and also counted separately below.
      ConceptSummary& summary = result_->concepts[concept_code];
      ++summary.entries;
      summary.total += entry.Valor;
      ++result_->entries;
      if (concept_code.empty()) ++result_->entries_without_concept;
      // Past this point entries are written, so a simulated entry is counted in the summaries like
      // any other but goes no further than the result.
      if (options_.simulate) {
        result_->simulated.push_back(entry);
        continue;
      }
      // The number is raised before use, and the counter is shared by all loans of the type, so
      // SECUENCIA goes on from one loan to the next.
      TOLVS_RETURN_IF_ERROR(db_.Execute(
          "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {Value::Of(type), Value::Of(int64_t{options_.year}), Value::Of(int64_t{options_.month}),
           Value::Of(++sequence_[type]), Value::Of(entry.EMPLEADO.trimmed()), Value::Of(entry.N_PRESTAMO.trimmed()),
           Value::Of(concept_code), Value::Of(entry.Valor)})
                                 .Context("loan '" + key + "': writing its entries"));
    }
    ++result_->loans;
    // Called at loans 1000, 2000 and so on, so a run of fewer than 1000 loans reports nothing
    // here.
    if (options_.progress && result_->loans % 1000 == 0) options_.progress(result_->loans, total);
    return Status::Ok();
  }

  Database& db_;
  const RunOptions& options_;
  RunResult* result_;
  std::ofstream trace_file_;
  // Holds a pointer to trace_file_ when a trace is asked for. Being declared after it, the host is
  // destroyed first, while the stream still exists.
  PayrollHost host_;
  Module module_;
  std::map<std::string, TypeRows> types_;
  // The last SECUENCIA given out, by payroll type.
  std::map<std::string, int64_t> sequence_;
};

}  // namespace

// Clears the result first, so that counts and totals from an earlier use are not added to.
Status RunPeriod(Database& db, const RunOptions& options, RunResult* result) {
  *result = RunResult();
  return Run(db, options, result).Execute();
}

}  // namespace tolvs::payroll
