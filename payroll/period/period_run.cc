/*
 * Runs a payroll period by putting each loan through the loaded module and storing what the module
 * leaves, all in one transaction. Run::Execute checks the options, loads the module, opens the
 * transaction and commits only when the loans, the entries and the trace all went through.
 * RunLoans picks the types and loans, clears the entries they replace and has each loan computed
 * by Compute, either in this process or in forked Workers. Both ways end in Apply, in loan order,
 * which gathers totals and entries. A simulation takes the same path in one process, but posts no
 * entries and rolls back.
 */
#include "payroll/period/period_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <cmath>
#include <fstream>
#include <map>

#include "host/binding.h"
#include "host/real_text.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/period/loan_result.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// The loans or keys read by one page query. A page shorter than this tells RunLoans that it was
// the last.
constexpr int kPageSize = 500;

// The query of loans: MSP with its loan request and its balance under its class's capital concept, one row
// a loan; `where` and `tail` complete it.
std::string LoanQuery(std::string_view where, std::string_view tail = {}) {
  // MSP's columns come first, in the order of the table's spec, and the four joined columns
  // follow. ReadLoans finds them by position, so the two must change together. The left joins keep
  // a loan that lacks a MAM, CMP or SLD row and give nulls in its place.
  std::string columns;
  for (const ColumnSpec& c : PayrollTable("MSP").columns) columns += "M." + std::string(c.name) + ", ";
  return "SELECT " + columns +
         "A.GEN_CUOTA, S.CONCEPTO, S.SALDO, S.SALDO_MORA FROM MSP M LEFT JOIN MAM A ON A.N_PRESTAMO = M.N_PRESTAMO "
         "LEFT JOIN CMP C ON C.CLASE_PRE = M.CLASE_PRE LEFT JOIN SLD S ON S.N_PRESTAMO = M.N_PRESTAMO AND "
         "S.CONCEPTO = C.CPTO_K WHERE " +
         std::string(where) + " ORDER BY M.N_PRESTAMO" + std::string(tail);
}

// Pads with zeros: year 2024 and month 3 give "2024-03".
std::string PeriodName(int year, int month) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d", year, month);
  return buffer;
}

// Reads the rows of a LoanQuery into loans.
Status ReadLoans(Cursor& rows, std::vector<LoanRow>* loans) {
  // The index of the first column after MSP's own, GEN_CUOTA. The balance's concept, amount and
  // overdue amount lie 1, 2 and 3 past it.
  const int extra = static_cast<int>(PayrollTable("MSP").columns.size());
  bool has_row = false;
  std::unique_ptr<RowReader<MspRecord>> fields;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows.Next(&has_row));
    if (!has_row) return Status::Ok();
    // Made from the first row and kept for the rest, so an empty result never builds one.
    if (!fields) fields = std::make_unique<RowReader<MspRecord>>(rows);
    LoanRow loan;
    const std::string key = rows.View(0).AsText();
    FieldReader reader("loan ", key);
    fields->Read(rows, loan.msp, reader);
    reader.Read(rows.View(extra), "MAM.GEN_CUOTA", &loan.mam.GEN_CUOTA);
    // A null concept means that the join found no balance row. The amounts are then not read and
    // keep the values a new LoanRow has.
    loan.has_balance = !rows.View(extra + 1).is_null();
    if (loan.has_balance) {
      loan.balance_concept = rows.View(extra + 1).AsText();
      reader.Read(rows.View(extra + 2), "SLD.SALDO", &loan.outstanding);
      reader.Read(rows.View(extra + 3), "SLD.SALDO_MORA", &loan.overdue);
    }
    // The first loan with an unreadable value ends the read; the loans before it are already in
    // the list.
    if (!reader.status().ok()) return reader.status();
    loans->push_back(std::move(loan));
  }
}

// The CPR and TNM rows of one payroll type for the period.
struct TypeRows {
  CprRecord period;
  TnmRecord type;
};

// One loan through the module on `host`: positions its records, binds the host, calls the entry, and takes
// what the call left. Used by the run itself and by its worker processes.
LoanResult Compute(PayrollHost& host, ModuleEntry entry, const LoanRow& row,
                   const std::map<std::string, TypeRows>& types, const RunOptions& options) {
  const MspRecord& loan = row.msp;
  LoanResult r;
  r.loan = std::string(loan.N_PRESTAMO.trimmed());
  r.type = std::string(loan.TIPO_NOMINA.trimmed());
  // The lookup uses the trimmed type. A type that was not loaded fails this loan instead of being
  // computed without its period.
  auto rows = types.find(r.type);
  if (rows == types.end()) {
    r.status = Status::Error("loan '" + r.loan + "': unknown payroll type '" + r.type + "'");
    return r;
  }
  r.status = host.PositionLoan(row, rows->second.period, rows->second.type);
  if (!r.status.ok()) return r;

  // The period goes in as text without padding, so March is "3". The other three fields are set in
  // a period run too, to neutral values, because the host is reused and would otherwise keep what
  // an earlier call left there.
  Globals& glo = host.GLO();
  glo.ANO = std::to_string(options.year);
  glo.MES = std::to_string(options.month);
  glo.STRING = options.simulate ? "P" : "";
  glo.NUMERO = options.simulate ? options.installments : 0;
  glo.VALORES = options.simulate ? options.amount : 0;
  if (options.simulate) host.MAM().GEN_CUOTA = "G";
  // Starts from a blank entry, so that no concept or amount of the previous loan carries over,
  // then fills in whom and which loan it is for.
  host.TAB_N() = TabNEntry();
  host.TAB_N().EMPLEADO = loan.EMPLEADO;
  host.TAB_N().N_PRESTAMO = loan.N_PRESTAMO;

  try {
    // The binding lasts for the call only: leaving the block, by return or by exception, destroys
    // it before a handler runs.
    HostBinding binding(host, host);
    entry();
  } catch (RunEndedAtStop& stop) {
    // Handled apart from other exceptions so that the stop itself travels in ended_at beside the
    // message; Apply copies it into the run's result.
    r.status = Status::Error("loan '" + r.loan + "': stopped: " + stop.stop.message);
    r.ended_at = stop.stop;
    return r;
  } catch (const std::exception& e) {
    r.status = Status::Error("loan '" + r.loan + "': the module failed: " + e.what());
    return r;
  }
  host.CloseStatements();
  // The module may return normally although the host met bad data, so this is asked before its
  // results are taken.
  if (!host.data_error().ok()) {
    r.status = host.data_error();
    return r;
  }
  // Moved rather than copied: the results leave the host, which goes on to the next loan.
  r.entries = std::move(host.entries());
  r.rewrite = std::move(host.rewrite());
  r.trace = std::move(host.trace_lines());
  r.stops = std::move(host.stops());
  return r;
}

// The worker processes of a run: each computes the loans it is sent on its own connection, host, globals and
// entries queue, and sends back their results; the run writes them in loan order.
class Workers {
 public:
  static constexpr std::size_t kChunk = 32;        // loans sent at a time
  // The limit is taken over all the workers together: with 4 of them at most 24 chunks, or 768
  // loans, are awaited at once, so results do not pile up without bound.
  static constexpr std::size_t kOutstanding = 6;   // chunks in flight per worker, so none waits for work
  // Covers the paths that leave before Finish, so that no worker outlives the object.
  ~Workers() { Stop(); }

  // Forks once the module is loaded and the types are read, so each worker inherits the entry, the
  // options and the types with the process image and needs to be sent nothing but loan keys. When
  // a later worker cannot be started, the earlier ones stay in workers_ for Stop to end.
  Status Start(int count, const std::string& location, const RunOptions& options,
               const std::map<std::string, TypeRows>& types, ModuleEntry entry) {
    for (int i = 0; i < count; ++i) {
      int to_worker[2], from_worker[2];
      if (pipe(to_worker) != 0 || pipe(from_worker) != 0) return Status::Error("cannot make the workers' pipes");
      // Output still buffered would be copied into the child and could be written twice.
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid < 0) return Status::Error("cannot start a worker process");
      if (pid == 0) {
        close(to_worker[1]);
        close(from_worker[0]);
        // The child also inherits the parent's ends of the earlier workers' pipes. Left open here,
        // they would keep those workers from seeing end of file when the parent closes its own.
        for (const Worker& w : workers_) {
          close(w.to);
          close(w.from);
        }
        // Nothing of the parent's is closed or flushed in the worker: _exit leaves its connections alone.
        _exit(Serve(to_worker[0], from_worker[1], location, options, types, entry));
      }
      // The parent drops the worker's ends. If it kept the writing end of from_worker, a worker
      // that died would leave the parent waiting for a reply instead of meeting end of file.
      close(to_worker[0]);
      close(from_worker[1]);
      workers_.push_back({pid, to_worker[1], from_worker[0]});
    }
    return Status::Ok();
  }

  // Queues a loan; `apply` gets the results back in the order the loans were queued.
  Status Add(const std::string& loan, const std::function<Status(LoanResult&)>& apply) {
    chunk_.push_back(loan);
    return chunk_.size() < kChunk ? Status::Ok() : Send(apply);
  }
  // Sends the last, partly filled chunk and waits for the outstanding replies before ending the
  // workers. Of 70 loans, Add has sent two chunks of 32 and this sends the remaining 6. It must be
  // called after the last Add, or those loans would never be computed.
  Status Finish(const std::function<Status(LoanResult&)>& apply) {
    if (!chunk_.empty()) TOLVS_RETURN_IF_ERROR(Send(apply));
    while (!pending_.empty()) TOLVS_RETURN_IF_ERROR(Collect(apply));
    // An empty list encodes as a count of 0, on which Serve returns.
    for (Worker& w : workers_) WriteFrame(w.to, EncodeKeys({}));
    Stop();
    return Status::Ok();
  }
  // Ends the workers without waiting for their work, which drops loans still being computed after
  // a failure; after Finish nothing is left to lose. waitpid reaps each process so that none stays
  // a zombie. The cleared list makes a second call do nothing, as when Execute calls this after
  // Finish has.
  void Stop() {
    for (Worker& w : workers_) {
      close(w.to);
      close(w.from);
      kill(w.pid, SIGKILL);
      waitpid(w.pid, nullptr, 0);
    }
    workers_.clear();
  }

 private:
  struct Worker {
    pid_t pid;
    int to;
    int from;
  };

  // A request: the count of loans, then each key with its length; a count of 0 tells the worker to end.
  static std::string EncodeKeys(const std::vector<std::string>& keys) {
    // The keys "A1" and "B22" take 4 + (4 + 2) + (4 + 3) = 17 bytes. The numbers are in the
    // machine's own byte order, which suits two processes forked from one.
    std::string out;
    const uint32_t count = static_cast<uint32_t>(keys.size());
    out.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const std::string& key : keys) {
      const uint32_t size = static_cast<uint32_t>(key.size());
      out.append(reinterpret_cast<const char*>(&size), sizeof size);
      out += key;
    }
    return out;
  }

  // The worker's loop. It ends with 0 on a count of 0 or when no further request can be read, and
  // with 1 when a reply cannot be sent. It opens a connection of its own because one opened before
  // a fork must not be used by both processes.
  static int Serve(int in, int out, const std::string& location, const RunOptions& options,
                   const std::map<std::string, TypeRows>& types, ModuleEntry entry) {
    std::unique_ptr<Database> db;
    const Status opened = OpenDatabase(location, false, &db);
    PayrollHost host(*db, options.on_stop);
    host.set_tracing(!options.trace_path.empty());
    // A chunk is a run of consecutive loans: they are read with one query over its first and last key.
    const std::string sql = LoanQuery(std::string("M.N_PRESTAMO >= ? AND M.N_PRESTAMO <= ?") +
                                      (options.type.empty() ? "" : " AND M.TIPO_NOMINA = ?"));
    std::string request;
    while (ReadFrame(in, &request)) {
      uint32_t count = 0;
      std::memcpy(&count, request.data(), sizeof count);
      if (count == 0) return 0;
      std::vector<std::string> keys;
      // `at` walks the request: past the count, then past each length and the key of that length.
      std::size_t at = sizeof count;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        std::memcpy(&size, request.data() + at, sizeof size);
        keys.push_back(request.substr(at + sizeof size, size));
        at += sizeof size + size;
      }
      std::vector<LoanRow> loans;
      Status read = opened;
      if (read.ok()) {
        // The keys of a chunk ascend, so the first and the last bound the range.
        std::vector<Value> params{Value::Of(keys.front()), Value::Of(keys.back())};
        if (!options.type.empty()) params.push_back(Value::Of(options.type));
        std::unique_ptr<Cursor> rows;
        read = db->Query(sql, params, &rows);
        if (read.ok()) read = ReadLoans(*rows, &loans);
      }
      // Both in key order: the range may hold loans that were not asked for (a run of named loans).
      std::string results;
      // For the keys 10, 12 and 15 the query may also return 11 and 13; `next` steps over those
      // and halts at each key asked for. It never moves back, so the keys and the rows must ascend
      // in the same order.
      std::size_t next = 0;
      for (uint32_t i = 0; i < count; ++i) {
        LoanResult r;
        r.loan = keys[i];
        // A failed query is given to each loan of the chunk, so the reply still holds as many
        // results as Collect expects.
        r.status = read;
        while (next < loans.size() && loans[next].msp.N_PRESTAMO.trimmed() < std::string_view(keys[i])) ++next;
        // The parent took the key from MSP earlier and on another connection, so the row may have
        // gone since. Without this test the next loan in the range would be computed in its place.
        if (r.status.ok() && (next == loans.size() || loans[next].msp.N_PRESTAMO.trimmed() != keys[i])) {
          r.status = Status::Error("loan '" + keys[i] + "' is gone from MSP");
        }
        // Replaces the whole result; Compute sets the loan and the status again.
        if (r.status.ok()) r = Compute(host, entry, loans[next], types, options);
        Encode(r, &results);
      }
      if (!WriteFrame(out, results)) return 1;
    }
    return 0;
  }

  // Makes room by collecting the oldest chunks while the limit is reached, so `apply` may run, and
  // fail, inside a call to Add.
  Status Send(const std::function<Status(LoanResult&)>& apply) {
    while (pending_.size() >= kOutstanding * workers_.size()) TOLVS_RETURN_IF_ERROR(Collect(apply));
    // Chunks are dealt to the workers in turn, which spreads them evenly without asking who is
    // idle.
    const std::size_t w = next_++ % workers_.size();
    if (!WriteFrame(workers_[w].to, EncodeKeys(chunk_))) return Status::Error("a worker process ended unexpectedly");
    pending_.push_back({w, chunk_.size()});
    chunk_.clear();
    return Status::Ok();
  }

  // Takes the reply to the oldest chunk. A worker answers its chunks in the order it received
  // them, so the next frame on its pipe belongs to this one. Applying chunks in the order sent
  // keeps the loan order even when another worker finished a later chunk first.
  Status Collect(const std::function<Status(LoanResult&)>& apply) {
    const auto [w, count] = pending_.front();
    pending_.pop_front();
    std::string bytes;
    if (!ReadFrame(workers_[w].from, &bytes)) return Status::Error("a worker process ended unexpectedly");
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      LoanResult r;
      if (!Decode(bytes, &at, &r)) return Status::Error("a worker process sent a damaged result");
      // An error from `apply` leaves the rest of the chunk unapplied. The caller passes it up, and
      // the run ends with a rollback.
      TOLVS_RETURN_IF_ERROR(apply(r));
    }
    return Status::Ok();
  }

  std::vector<Worker> workers_;
  std::vector<std::string> chunk_;
  std::deque<std::pair<std::size_t, std::size_t>> pending_;  // worker and loans of each chunk sent, in order
  std::size_t next_ = 0;
};

// One run, made for a single call of Execute. It keeps the options by reference and the result by
// pointer, so both must outlive it.
class Run {
 public:
  Run(Database& db, const RunOptions& options, RunResult* result)
      : db_(db), options_(options), result_(result), host_(db, options.on_stop) {}

  // The options, the schema, the trace file and the module are checked before the transaction
  // begins, so a failure there has no entries to undo.
  Status Execute() {
    if (options_.month < 1 || options_.month > 12) {
      return Status::Error("invalid period: month " + std::to_string(options_.month) + " is not 1 to 12");
    }
    if (options_.year < 1801 || options_.year > 9999) {
      return Status::Error("invalid period: year " + std::to_string(options_.year) + " is not 1801 to 9999");
    }
    if (options_.workers < 1) return Status::Error("the number of workers must be 1 or more");
    // A worker opens the database by its location, so it needs one; a simulation is computed in
    // this process.
    if (options_.workers > 1 && (options_.location.empty() || options_.simulate)) {
      return Status::Error("workers need the database's location and a period run");
    }
    TOLVS_RETURN_IF_ERROR(CheckSchema(db_));
    if (!options_.trace_path.empty()) {
      trace_file_.open(options_.trace_path, std::ios::out | std::ios::trunc);
      if (!trace_file_) return Status::Error("cannot write the trace file " + options_.trace_path);
      host_.set_tracing(true);
    }
    host_.set_statement_observer(options_.observe_statement);
    TOLVS_RETURN_IF_ERROR(
        module_.Load(options_.module_path.empty() ? DefaultModulePath() : options_.module_path, "TOLVS@F"));

    // On SQLite the run writes through the write-ahead log: a large transaction writes each page once, and
    // workers read on their own connections while this one writes. The journal mode is put back at the end.
    if (!options_.simulate) TOLVS_RETURN_IF_ERROR(db_.AllowConcurrentReaders(true));
    // The journal mode is switched before the transaction begins and put back after it ends,
    // because SQLite does not change to or from write-ahead logging inside one. A simulation
    // leaves the mode alone.
    Status status = db_.Begin(!options_.simulate);
    const auto started = std::chrono::steady_clock::now();
    if (status.ok()) status = RunLoans();
    // Apply writes entries in groups of 32, so up to 31 may still be waiting here. Without this
    // step they would be missing from the committed period.
    if (status.ok()) status = WriteEntries().Context("writing the last entries");
    // Reached after success and failure alike: when RunLoans left early, workers may still be
    // computing.
    workers_.Stop();
    host_.CloseStatements();
    // The trace is complete before the period commits: a trace that cannot be written fails the run.
    if (status.ok() && trace_file_.is_open() && !trace_file_.flush()) {
      status = Status::Error("writing the trace file " + options_.trace_path);
    }
    if (status.ok() && !options_.simulate) status = db_.Commit().Context("committing the period");
    // A commit that failed has changed `status`, so it is rolled back as well.
    if (!status.ok() || options_.simulate) db_.Rollback();
    // Putting the journal mode back may fail while another connection reads; the database stays consistent in
    // the write-ahead mode then, so the run's outcome does not change.
    if (!options_.simulate) (void)db_.AllowConcurrentReaders(false);
    // Counts from just after the start of the transaction, so loading the module is left out while
    // the commit is included.
    result_->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (trace_file_.is_open()) trace_file_.close();
    return status;
  }

 private:
  // The order of the steps matters. Types and named loans are read and checked before entries are
  // deleted, the deletion comes before StartSequences looks for the highest number, and the types
  // are loaded before the workers fork and inherit them.
  Status RunLoans() {
    std::vector<std::string> types;
    TOLVS_RETURN_IF_ERROR(Types(&types));
    for (const std::string& type : types) TOLVS_RETURN_IF_ERROR(LoadType(type));

    std::vector<LoanRow> named;
    if (!options_.loans.empty()) TOLVS_RETURN_IF_ERROR(NamedLoans(&named));
    if (!options_.simulate) {
      // A whole run replaces the month's entries of each of its types. A run of named loans
      // replaces only the entries of those loans and leaves the rest of the month as it was.
      if (options_.loans.empty()) {
        for (const std::string& type : types) {
          TOLVS_RETURN_IF_ERROR(db_.Execute("DELETE FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                            {Value::Of(type), Value::Of(int64_t{options_.year}),
                                             Value::Of(int64_t{options_.month})}));
        }
      } else {
        for (const LoanRow& loan : named) {
          TOLVS_RETURN_IF_ERROR(db_.Execute(
              "DELETE FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND N_PRESTAMO = ?",
              {Value::Of(loan.msp.TIPO_NOMINA.trimmed()), Value::Of(int64_t{options_.year}),
               Value::Of(int64_t{options_.month}), Value::Of(loan.msp.N_PRESTAMO.trimmed())}));
        }
      }
    }
    // Suppose the month holds entries 1 to 10 and a named loan had 4 and 5. After the deletion the
    // highest is still 10, so the loan's new entries start at 11.
    TOLVS_RETURN_IF_ERROR(StartSequences(types));
    if (options_.workers > 1) {
      TOLVS_RETURN_IF_ERROR(workers_.Start(options_.workers, options_.location, options_, types_, module_.entry()));
    }
    const auto apply = [this](LoanResult& r) { return Apply(r); };
    if (!options_.loans.empty()) {
      total_ = static_cast<long>(named.size());
      // With workers only the key of the loan is passed on, and the worker reads the row again.
      for (const LoanRow& loan : named) TOLVS_RETURN_IF_ERROR(Process(loan, apply));
      return options_.workers > 1 ? workers_.Finish(apply) : Status::Ok();
    }

    TOLVS_RETURN_IF_ERROR(CountLoans(&total_));
    // Loans a page at a time in key order, so memory does not grow with the period.
    const std::string by_type = options_.type.empty() ? "" : " AND M.TIPO_NOMINA = ?";
    const std::string page_of = " LIMIT " + std::to_string(kPageSize);
    std::string last;
    bool first = true;
    // Each page starts from the last key of the page before. 1200 loans come as 500, 500 and 200,
    // and the short page ends the loop; exactly 1000 take a third, empty page to find the end.
    while (true) {
      std::vector<Value> params{Value::Of(last)};
      if (!options_.type.empty()) params.push_back(Value::Of(options_.type));
      // After the first page the comparison is strict, or the last loan of each page would be
      // computed twice.
      const std::string where = std::string("M.N_PRESTAMO ") + (first ? ">=" : ">") + " ?" + by_type;
      std::unique_ptr<Cursor> rows;
      std::size_t loans = 0;
      if (options_.workers > 1) {
        // The workers read the loans themselves: only their keys are needed here.
        TOLVS_RETURN_IF_ERROR(
            db_.Query("SELECT M.N_PRESTAMO FROM MSP M WHERE " + where + " ORDER BY M.N_PRESTAMO" + page_of, params,
                      &rows));
        std::vector<std::string> keys;
        bool has_row = false;
        while (true) {
          TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
          if (!has_row) break;
          keys.push_back(rows->View(0).AsText());
        }
        // Closes the query before loans are queued, since queuing can call Apply, which writes on
        // this same connection.
        rows.reset();
        for (const std::string& key : keys) TOLVS_RETURN_IF_ERROR(workers_.Add(key, apply));
        loans = keys.size();
        if (!keys.empty()) last = keys.back();
      } else {
        TOLVS_RETURN_IF_ERROR(db_.Query(LoanQuery(where, page_of), params, &rows));
        std::vector<LoanRow> page;
        TOLVS_RETURN_IF_ERROR(ReadLoans(*rows, &page));
        // Closed here too before the loans of the page are computed and written.
        rows.reset();
        for (const LoanRow& loan : page) TOLVS_RETURN_IF_ERROR(Process(loan, apply));
        loans = page.size();
        if (!page.empty()) last = std::string(page.back().msp.N_PRESTAMO.trimmed());
      }
      if (loans < static_cast<std::size_t>(kPageSize)) break;
      first = false;
    }
    return options_.workers > 1 ? workers_.Finish(apply) : Status::Ok();
  }

  // With workers the loan is only queued and its result arrives later through `apply`. Otherwise
  // it is computed and applied before this returns, so an error belongs to this very loan.
  Status Process(const LoanRow& loan, const std::function<Status(LoanResult&)>& apply) {
    if (options_.workers > 1) return workers_.Add(std::string(loan.msp.N_PRESTAMO.trimmed()), apply);
    LoanResult r = Compute(host_, module_.entry(), loan, types_, options_);
    return Apply(r);
  }

  // Writes the entries gathered so far with one insert of several rows.
  Status WriteEntries() {
    if (pending_entries_.empty()) return Status::Ok();
    std::string sql = "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) VALUES ";
    // An entry takes eight values, so 24 gathered values give three groups of placeholders. The
    // columns named above and the row built in Apply must keep the same order and number.
    for (std::size_t i = 0; i < pending_entries_.size() / 8; ++i) sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?)";
    const Status s = db_.Execute(sql, pending_entries_);
    // Cleared after a failure too; the returned status then ends the run and the transaction is
    // rolled back.
    pending_entries_.clear();
    return s;
  }

  // Writes what one loan's call left: its entries (gathered, see WriteEntries), the rewritten loan, its trace
  // lines.
  Status Apply(LoanResult& r) {
    // One failed loan fails the whole run: the status goes up to Execute, which rolls the period
    // back, earlier loans included.
    if (!r.status.ok()) {
      if (r.ended_at) result_->ended_at = r.ended_at;
      return r.status;
    }
    for (const TabNEntry& entry : r.entries) {
      // An infinity or a NaN is refused before it reaches the totals, where it would spoil the
      // concept's sum.
      if (!std::isfinite(entry.Valor)) {
        return Status::Error("loan '" + r.loan + "': the module posted " + RealToText(entry.Valor) +
                             " under concept '" + std::string(entry.Concepto.trimmed()) + "', which is not an amount");
      }
      const std::string concept_code(entry.Concepto.trimmed());
      ConceptSummary& summary = result_->concepts[concept_code];
      ++summary.entries;
      summary.total += entry.Valor;
      ++result_->entries;
      if (concept_code.empty()) ++result_->entries_without_concept;
      // A simulation counts in the summaries above but takes no sequence number and writes no row.
      if (options_.simulate) {
        result_->simulated.push_back(entry);
        continue;
      }
      // The number is raised before use, so after a highest of 10 the next entry gets 11. Each
      // type counts on its own. Results are applied in loan order, so the numbering does not
      // depend on how many workers computed them.
      const Value row[] = {Value::Of(r.type),           Value::Of(int64_t{options_.year}),
                           Value::Of(int64_t{options_.month}), Value::Of(++sequence_[r.type]),
                           Value::Of(entry.EMPLEADO.trimmed()), Value::Of(entry.N_PRESTAMO.trimmed()),
                           Value::Of(concept_code),    Value::Of(entry.Valor)};
      pending_entries_.insert(pending_entries_.end(), std::begin(row), std::end(row));
      // Checked after each entry, so one insert never holds more than 32 rows, or 256 bound
      // values.
      if (pending_entries_.size() >= kEntriesPerInsert * std::size(row)) {
        TOLVS_RETURN_IF_ERROR(WriteEntries().Context("loan '" + r.loan + "': writing its entries"));
      }
    }
    if (r.rewrite && !options_.simulate) {
      // The rewrite brings the 18 values of the SET list in its order. The loan's key is added as
      // the nineteenth, for the WHERE clause, since the list sets N_PRESTAMO as well.
      r.rewrite->push_back(Value::Of(r.loan));
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("UPDATE MSP SET N_PRESTAMO = ?, EMPLEADO = ?, CLASE_PRE = ?, TIPO_NOMINA = ?, F_INICIO = ?, "
                      "VALOR = ?, PLAZO = ?, AMORTIZACION = ?, MODO_INT = ?, I = ?, PER_I = ?, TRANSCURRIDO = ?, "
                      "F_ULT_INT = ?, CUOTA = ?, BASE_DIAS = ?, CUOTAS_AJUSTE = ?, GARANTIA = ?, VLR_SEGURO = ? "
                      "WHERE N_PRESTAMO = ?",
                      *r.rewrite)
              .Context("loan '" + r.loan + "': rewriting the loan"));
    }
    for (const std::string& line : r.trace) trace_file_ << line << '\n';
    for (StopRecord& stop : r.stops) result_->stops.push_back(std::move(stop));
    ++result_->loans;
    // Reports after each full thousand of loans applied, not merely computed, so a run of fewer
    // than 1000 reports nothing.
    if (options_.progress && result_->loans % 1000 == 0) options_.progress(result_->loans, total_);
    return Status::Ok();
  }

  Status Types(std::vector<std::string>* types) {
    // A type given in the options is taken as it is; LoadType refuses it when TNM has no such row.
    if (!options_.type.empty()) {
      types->push_back(options_.type);
      return Status::Ok();
    }
    std::unique_ptr<Cursor> rows;
    if (options_.loans.empty()) {
      TOLVS_RETURN_IF_ERROR(db_.Query("SELECT DISTINCT TIPO_NOMINA FROM MSP ORDER BY TIPO_NOMINA", {}, &rows));
    } else {
      // One placeholder for each name, so three loans give "?, ?, ?". A name that MSP lacks adds
      // no type here and is refused by NamedLoans.
      std::string placeholders;
      std::vector<Value> params;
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

  // Each type must have its TNM row and its CPR row before a loan is computed. The reader collects
  // a bad value from either row, and its status is asked once after both.
  Status LoadType(const std::string& type) {
    TypeRows rows;
    std::unique_ptr<Cursor> cursor;
    bool found = false;
    TOLVS_RETURN_IF_ERROR(db_.Query("SELECT * FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &cursor));
    TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
    if (!found) return Status::Error("unknown payroll type '" + type + "': it has no row in TNM");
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
    // A date of zero or less counts as missing; a period whose first and last day are equal is
    // accepted.
    if (rows.period.F_Ini <= 0 || rows.period.F_Fin <= 0 || rows.period.F_Fin < rows.period.F_Ini) {
      return Status::Error("payroll type '" + type + "': the period " + PeriodName(options_.year, options_.month) +
                           " in CPR needs a first day F_INI and a last day F_FIN not before it");
    }
    // Stored only after all the checks, so Compute finds complete rows in types_ or none.
    types_[type] = rows;
    return Status::Ok();
  }

  Status NamedLoans(std::vector<LoanRow>* loans) {
    const std::string sql = LoanQuery("M.N_PRESTAMO = ?");
    for (const std::string& key : options_.loans) {
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(db_.Query(sql, {Value::Of(key)}, &rows));
      // ReadLoans appends to the list, so an unchanged size is the sign that the name has no row.
      const std::size_t before = loans->size();
      TOLVS_RETURN_IF_ERROR(ReadLoans(*rows, loans));
      if (loans->size() == before) return Status::Error("unknown loan '" + key + "': it has no row in MSP");
      const MspRecord& loan = loans->back().msp;
      if (!options_.type.empty() && !SameText(loan.TIPO_NOMINA, options_.type)) {
        return Status::Error("loan '" + key + "' is of payroll type '" + std::string(loan.TIPO_NOMINA.trimmed()) +
                             "', not '" + options_.type + "'");
      }
    }
    // Workers rely on this order: a chunk's first and last key bound their query, and they walk
    // keys and rows side by side.
    std::sort(loans->begin(), loans->end(), [](const LoanRow& a, const LoanRow& b) {
      return a.msp.N_PRESTAMO.trimmed() < b.msp.N_PRESTAMO.trimmed();
    });
    // A loan named twice would otherwise be computed twice and post its entries twice.
    loans->erase(std::unique(loans->begin(), loans->end(),
                             [](const LoanRow& a, const LoanRow& b) {
                               return a.msp.N_PRESTAMO.trimmed() == b.msp.N_PRESTAMO.trimmed();
                             }),
                 loans->end());
    return Status::Ok();
  }

  // The total serves the progress report only; the page loop finds its end without it.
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
    // MAX over no rows is NULL, which COALESCE turns into 0, so the first entry of an empty month
    // gets number 1.
    for (const std::string& type : types) {
      std::unique_ptr<Cursor> rows;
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

 private:
  Database& db_;
  const RunOptions& options_;
  RunResult* result_;
  std::ofstream trace_file_;
  PayrollHost host_;
  Module module_;
  // Declared after module_ and so destroyed before it: the workers are gone by the time the module
  // goes.
  Workers workers_;
  long total_ = 0;
  static constexpr std::size_t kEntriesPerInsert = 32;
  std::vector<Value> pending_entries_;  // entries not yet written, eight values a row
  std::map<std::string, TypeRows> types_;
  // The last SECUENCIA given out for each type; StartSequences must fill it before the first
  // Apply.
  std::map<std::string, int64_t> sequence_;
};

}  // namespace

Status RunPeriod(Database& db, const RunOptions& options, RunResult* result) {
  *result = RunResult();
  // The Run lasts for this call only. A failed run may still leave the time taken, the stops and
  // the stop that ended it in `result`, next to totals for entries that were rolled back.
  return Run(db, options, result).Execute();
}

}  // namespace tolvs::payroll
