#include "payroll/run/worker_pool.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "payroll/adapter/loans_ahead.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/message_text.h"
#include "payroll/run/worker_protocol.h"

namespace tolvs::payroll {
namespace {

constexpr std::size_t kChunk = 32;       // loans sent at a time
constexpr std::size_t kOutstanding = 6;  // chunks in flight per worker, so none waits for work
constexpr const char* kWorkerEnded = "a worker process ended unexpectedly";

// A worker's loop: reads a chunk of keys, computes those loans and replies, until told to end. A chunk in key
// order is a run of consecutive loans, read with one query over its first and last key; loans of the range
// that were not asked for (a run of named loans) are skipped. A chunk in another order (a capped type's, by
// employee) is read by its keys.
int Serve(int in, int out, const std::string& location, ModuleEntry entry, const PeriodPlan& plan,
          const ComputerSettings& settings) {
  std::unique_ptr<Database> db;
  const Status opened = OpenDatabase(location, false, &db).Context("a worker process opening the database");
  std::unique_ptr<PayrollHost> host;
  if (opened.ok()) {
    host = std::make_unique<PayrollHost>(*db, settings.on_stop);
    host->set_tracing(settings.tracing);
  }
  std::string request;
  std::vector<std::string> keys;
  while (ReadFrame(in, &request)) {
    if (!DecodeKeys(request, &keys)) return 1;
    if (keys.empty()) return 0;
    std::vector<LoanRow> loans;
    Status read = opened;
    // A chunk in key order is read as its range; one in employee order (a capped type's) by its keys.
    const bool in_key_order = std::is_sorted(keys.begin(), keys.end());
    if (read.ok() && in_key_order)
      read = ReadLoanRange(*db, keys.front(), keys.back(), plan.only_type, &loans);
    if (read.ok() && !in_key_order) read = ReadLoanKeys(*db, keys, plan.only_type, &loans);
    if (read.ok()) ExpectLoans(*db, loans);
    std::string results;
    for (const std::string& key : keys) {
      LoanResult r;
      r.loan = key;
      r.status = read;
      const auto found = std::lower_bound(
          loans.begin(), loans.end(), key,
          [](const LoanRow& loan, const std::string& k) { return loan.msp.N_PRESTAMO.trimmed() < k; });
      if (r.status.ok() && (found == loans.end() || found->msp.N_PRESTAMO.trimmed() != key)) {
        r.status = Status::Error("loan " + QuotedForMessage(key) + " is gone from MSP");
      }
      if (r.status.ok()) r = CallModule(*host, entry, *found, plan, settings.call);
      EncodeResult(r, &results);
    }
    if (!WriteFrame(out, results)) return 1;
  }
  return 0;
}

class Pool final : public LoanComputer {
 public:
  Pool() {
    // A worker that dies closes its pipe: writing to it must fail with EPIPE, not end this process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous_sigpipe_);
  }
  ~Pool() override {
    Stop();
    sigaction(SIGPIPE, &previous_sigpipe_, nullptr);
  }

  Status Start(int count, const std::string& location, ModuleEntry entry, const PeriodPlan& plan,
               const ComputerSettings& settings) {
    for (int i = 0; i < count; ++i) {
      int to_worker[2], from_worker[2];
      if (pipe(to_worker) != 0) return Status::Error("cannot make the workers' pipes");
      if (pipe(from_worker) != 0) {
        close(to_worker[0]);
        close(to_worker[1]);
        return Status::Error("cannot make the workers' pipes");
      }
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid < 0) {
        for (int fd : {to_worker[0], to_worker[1], from_worker[0], from_worker[1]}) close(fd);
        return Status::Error("cannot start a worker process");
      }
      if (pid == 0) {
        close(to_worker[1]);
        close(from_worker[0]);
        for (const Worker& w : workers_) {
          close(w.to);
          close(w.from);
        }
        // A worker ends with its parent, which reports an interruption: the terminal's signal is not its own.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_DFL);
        // Nothing of the parent's is closed or flushed in the worker: _exit leaves its connections alone.
        _exit(Serve(to_worker[0], from_worker[1], location, entry, plan, settings));
      }
      close(to_worker[0]);
      close(from_worker[1]);
      workers_.push_back({pid, to_worker[1], from_worker[0]});
    }
    return Status::Ok();
  }

  bool NeedsRows() const override { return false; }

  Status Compute(const LoanRow& loan, const ResultSink& sink) override {
    chunk_.emplace_back(loan.msp.N_PRESTAMO.trimmed());
    return chunk_.size() < kChunk ? Status::Ok() : Send(sink);
  }

  Status Finish(const ResultSink& sink) override {
    if (!chunk_.empty()) TOLVS_RETURN_IF_ERROR(Send(sink));
    while (!pending_.empty()) TOLVS_RETURN_IF_ERROR(Collect(sink));
    for (Worker& w : workers_) WriteFrame(w.to, EncodeKeys({}));
    Stop();
    return Status::Ok();
  }

 private:
  struct Worker {
    pid_t pid;
    int to;
    int from;
  };

  void Stop() {
    for (Worker& w : workers_) {
      close(w.to);
      close(w.from);
      kill(w.pid, SIGKILL);
      waitpid(w.pid, nullptr, 0);
    }
    workers_.clear();
  }

  Status Send(const ResultSink& sink) {
    while (pending_.size() >= kOutstanding * workers_.size()) TOLVS_RETURN_IF_ERROR(Collect(sink));
    const std::size_t w = next_++ % workers_.size();
    if (!WriteFrame(workers_[w].to, EncodeKeys(chunk_))) return Status::Error(kWorkerEnded);
    pending_.push_back({w, chunk_.size()});
    chunk_.clear();
    return Status::Ok();
  }

  Status Collect(const ResultSink& sink) {
    const auto [w, count] = pending_.front();
    pending_.pop_front();
    std::string bytes;
    if (!ReadFrame(workers_[w].from, &bytes)) return Status::Error(kWorkerEnded);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      LoanResult r;
      if (!DecodeResult(bytes, &at, &r)) return Status::Error("a worker process sent a damaged result");
      TOLVS_RETURN_IF_ERROR(sink(r));
    }
    return Status::Ok();
  }

  struct sigaction previous_sigpipe_ {};
  std::vector<Worker> workers_;
  std::vector<std::string> chunk_;
  std::deque<std::pair<std::size_t, std::size_t>> pending_;  // worker and loans of each chunk sent, in order
  std::size_t next_ = 0;
};

}  // namespace

Status StartWorkers(int count, const std::string& location, ModuleEntry entry, const PeriodPlan& plan,
                    const ComputerSettings& settings, std::unique_ptr<LoanComputer>* computer) {
  auto pool = std::make_unique<Pool>();
  TOLVS_RETURN_IF_ERROR(pool->Start(count, location, entry, plan, settings));
  *computer = std::move(pool);
  return Status::Ok();
}

}  // namespace tolvs::payroll
