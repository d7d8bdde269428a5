// A database that times what goes through it, by what the run asks for: the benchmark's breakdown of a run.
// It wraps the run's own connection (workers open theirs and are not timed). Calls are timed in the
// processor's time-stamp counter, which costs about a third of a clock read: a statement's rows are read a
// call each, and clock reads around each slowed a run by some 6 %.
#ifndef TOLVS_BENCH_TIMED_DATABASE_H_
#define TOLVS_BENCH_TIMED_DATABASE_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "payroll/backend/database.h"

namespace tolvs::bench {

enum class Phase { ReadLoans, Statements, OtherSql, Entries, Rewrites, Commit, Count };
using PhaseTimes = std::array<double, static_cast<std::size_t>(Phase::Count)>;  // seconds
using PhaseTicks = std::array<uint64_t, static_cast<std::size_t>(Phase::Count)>;

// A cheap count that grows at a steady rate: the time-stamp counter, or the steady clock elsewhere.
inline uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

class TimedDatabase final : public payroll::Database {
 public:
  explicit TimedDatabase(std::unique_ptr<payroll::Database> inner) : inner_(std::move(inner)) {}
  // The phases' times, for ticks that came at `ticks_per_second`.
  PhaseTimes times(double ticks_per_second) const {
    PhaseTimes seconds{};
    for (std::size_t i = 0; i < ticks_.size(); ++i)
      seconds[i] = static_cast<double>(ticks_[i]) / ticks_per_second;
    return seconds;
  }

  payroll::Status Execute(std::string_view sql, const std::vector<payroll::Value>& params) override {
    Timer t(this, sql.starts_with("UPDATE MSP ") ? Phase::Rewrites : Phase::OtherSql);
    return inner_->Execute(sql, params);
  }
  payroll::Status ExecuteQueued(std::string_view sql, const std::vector<payroll::Value>& params,
                                const std::string& context) override {
    Timer t(this, sql.starts_with("UPDATE MSP ") ? Phase::Rewrites : Phase::OtherSql);
    return inner_->ExecuteQueued(sql, params, context);
  }
  payroll::Status UpdateQueued(const payroll::RowUpdate& update, const std::vector<payroll::Value>& params,
                               const std::string& context) override {
    Timer t(this, Phase::Rewrites);
    return inner_->UpdateQueued(update, params, context);
  }
  payroll::Status BulkInsertQueued(std::string_view table, const std::vector<std::string>& columns,
                                   const std::vector<payroll::ValueView>& values,
                                   const payroll::RowContexts& contexts) override {
    Timer t(this, Phase::Entries);
    return inner_->BulkInsertQueued(table, columns, values, contexts);
  }
  // What is queued is waited for by whatever uses the database next, and counts to that one's phase; the run
  // waits here for the last of it.
  payroll::Status Flush() override {
    Timer t(this, Phase::Entries);
    return inner_->Flush();
  }
  payroll::Status Query(std::string_view sql, const std::vector<payroll::Value>& params,
                        std::unique_ptr<payroll::Cursor>* rows) override {
    const Phase phase =
        sql.find(" FROM MSP M ") != std::string_view::npos ? Phase::ReadLoans : Phase::OtherSql;
    Timer t(this, phase);
    return Wrap(inner_->Query(sql, params, rows), phase, rows);
  }
  payroll::Status PassThrough(std::string_view sql, std::unique_ptr<payroll::Cursor>* rows) override {
    Timer t(this, Phase::Statements);
    return Wrap(inner_->PassThrough(sql, rows), Phase::Statements, rows);
  }
  payroll::Status BulkInsert(std::string_view table, const std::vector<std::string>& columns,
                             const std::vector<payroll::ValueView>& values) override {
    Timer t(this, Phase::Entries);
    return inner_->BulkInsert(table, columns, values);
  }
  payroll::Status Begin(bool write) override {
    Timer t(this, Phase::OtherSql);
    return inner_->Begin(write);
  }
  payroll::Status Commit() override {
    Timer t(this, Phase::Commit);
    return inner_->Commit();
  }
  void Rollback() override { inner_->Rollback(); }
  payroll::Status TableColumns(std::string_view table, std::vector<std::string>* columns) override {
    return inner_->TableColumns(table, columns);
  }
  payroll::Status HoldsTables(bool* any) override { return inner_->HoldsTables(any); }
  std::string_view Backend() const override { return inner_->Backend(); }
  // The wrapped database's own, untimed: none of them is used loan by loan.
  payroll::ConcurrentReaders* concurrent_readers() override { return inner_->concurrent_readers(); }
  payroll::DatabaseFiles* files() override { return inner_->files(); }
  payroll::TextCollations* text_collations() override { return inner_->text_collations(); }

 private:
  struct Timer {
    Timer(TimedDatabase* db, Phase phase) : db_(db), phase_(phase), start_(Ticks()) {}
    ~Timer() { db_->ticks_[static_cast<std::size_t>(phase_)] += Ticks() - start_; }
    TimedDatabase* db_;
    Phase phase_;
    uint64_t start_;
  };

  // A cursor whose rows count to the phase of its statement.
  class TimedCursor final : public payroll::Cursor {
   public:
    TimedCursor(TimedDatabase* db, Phase phase, std::unique_ptr<payroll::Cursor> inner)
        : db_(db), phase_(phase), inner_(std::move(inner)) {}
    ~TimedCursor() override {
      Timer t(db_, phase_);
      inner_.reset();
    }
    payroll::Status Next(bool* has_row) override {
      Timer t(db_, phase_);
      return inner_->Next(has_row);
    }
    int ColumnCount() const override { return inner_->ColumnCount(); }
    std::string ColumnName(int column) const override { return inner_->ColumnName(column); }
    payroll::ValueView View(int column) const override { return inner_->View(column); }

   private:
    TimedDatabase* db_;
    Phase phase_;
    std::unique_ptr<payroll::Cursor> inner_;
  };

  payroll::Status Wrap(payroll::Status s, Phase phase, std::unique_ptr<payroll::Cursor>* rows) {
    if (s.ok() && *rows) *rows = std::make_unique<TimedCursor>(this, phase, std::move(*rows));
    return s;
  }

  std::unique_ptr<payroll::Database> inner_;
  PhaseTicks ticks_{};
};

}  // namespace tolvs::bench

#endif  // TOLVS_BENCH_TIMED_DATABASE_H_
