// The writing side of a worker run on a thread of its own: while it writes the results received so far, the
// run's own thread goes on receiving the next ones from the workers.
#ifndef TOLVS_PAYROLL_RUN_WRITER_THREAD_H_
#define TOLVS_PAYROLL_RUN_WRITER_THREAD_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/period/loan_result.h"

namespace tolvs::payroll {

// Runs, in the order they are handed over, the results given to Sink() through `sink` and the tasks given
// to Run(), all on one thread: whatever `sink` and the tasks touch (the database connection above all) is
// touched by that thread alone until Finish() returns. The first failure of `sink` or of a task ends the
// writing: nothing handed over after it runs, and every later call returns that failure.
class WriterThread {
 public:
  explicit WriterThread(ResultSink sink);
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  // Stops the thread, dropping what it has not run yet.
  ~WriterThread();

  // A sink that hands each result over and returns at once. Results go over in batches; handing one over
  // returns the writing's failure once there is one, and waits only while many results are waiting to be
  // written, so memory stays bounded.
  const ResultSink& Sink() const { return into_; }

  // A task to run on the thread, with its status once run.
  struct Task {
    std::function<Status()> run;
    Status result;
    bool done = false;
  };
  // Hands `task` over to run after everything handed over before it, and returns at once. The task must live
  // until Wait(task) or Finish() has returned.
  void Start(Task* task);
  // Waits until `task`, handed over by Start, has run: its status, or the writing's failure when it did not
  // run because of one.
  Status Wait(Task* task);
  // Start, then Wait.
  Status Run(const std::function<Status()>& task);
  // Waits until everything handed over has run; the writing's first failure, or ok. The thread has ended
  // when it returns.
  Status Finish();

 private:
  using Batch = std::vector<LoanResult>;
  struct Item {
    Batch results;         // written through the sink, unless
    Task* task = nullptr;  // this is run instead
  };

  Status Hand(LoanResult& r);
  // Queues the batch being gathered; the lock is held.
  void QueueBatch(std::unique_lock<std::mutex>& lock);
  void Loop();

  const ResultSink sink_;
  const ResultSink into_;
  Batch gathering_;  // the handing thread's alone

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  Status failure_;
  bool stopping_ = false;  // nothing more is handed over: the thread ends once the queue is empty
  std::thread thread_;
};

// `source` read on `thread`: each page after the results handed over before the page ahead of it was
// returned, so the next page is read while this one is computed. Meant for pages of keys, which writes of the
// loans before them leave as they are.
std::unique_ptr<LoanSource> SourceOnThread(LoanSource& source, WriterThread& thread);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RUN_WRITER_THREAD_H_
