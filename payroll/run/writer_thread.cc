/*
 * Moves results and tasks through one queue to a thread that runs them in order. Hand gathers
 * results without a lock and QueueBatch passes them on in batches; Loop takes items off and
 * records the first failure. The mutex guards the queue, the failure, the stop flag and the tasks'
 * outcomes, and one condition variable signals their changes. OnThread uses the same queue to read
 * loan pages one ahead.
 */
#include "payroll/run/writer_thread.h"

#include <utility>

namespace tolvs::payroll {
namespace {

constexpr std::size_t kResultsPerBatch = 64;  // results handed over at a time: one lock and wake-up for them
constexpr std::size_t kBatchesQueued = 4;     // at most this many wait: a page of loans waits for them

}  // namespace

WriterThread::WriterThread(ResultSink sink)
    : sink_(std::move(sink)), into_([this](LoanResult& r) { return Hand(r); }) {
  gathering_.reserve(kResultsPerBatch);
  thread_ = std::thread([this] { Loop(); });
}

// After Finish the thread is no longer joinable. Otherwise the item already running completes
// before the join returns.
WriterThread::~WriterThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Moves from the result. A failure is returned only when a batch fills, since failure_ is not
// looked at before that.
Status WriterThread::Hand(LoanResult& r) {
  gathering_.push_back(std::move(r));
  if (gathering_.size() < kResultsPerBatch) return Status::Ok();
  std::unique_lock lock(mutex_);
  QueueBatch(lock);
  return failure_;
}

void WriterThread::QueueBatch(std::unique_lock<std::mutex>& lock) {
  if (gathering_.empty()) return;
  // A failure also ends the wait, and the batch is then dropped.
  changed_.wait(lock, [&] { return queue_.size() < kBatchesQueued || !failure_.ok(); });
  if (failure_.ok()) queue_.push_back(Item{std::move(gathering_), nullptr});
  gathering_.clear();
  gathering_.reserve(kResultsPerBatch);
  lock.unlock();
  changed_.notify_all();
  lock.lock();
}

void WriterThread::Start(Task* task) {
  std::unique_lock lock(mutex_);
  task->done = false;
  // Passes on even a partly filled batch, so the task runs after the results handed over before
  // it.
  QueueBatch(lock);
  if (!failure_.ok()) {
    task->result = failure_;
    task->done = true;
    return;
  }
  queue_.push_back(Item{{}, task});
  lock.unlock();
  changed_.notify_all();
}

Status WriterThread::Wait(Task* task) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return task->done; });
  return task->result;
}

Status WriterThread::Run(const std::function<Status()>& task) {
  Task item{task, Status::Ok(), false};
  Start(&item);
  return Wait(&item);
}

Status WriterThread::Finish() {
  {
    std::unique_lock lock(mutex_);
    QueueBatch(lock);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // Read without the mutex: the thread that sets failure_ has been joined.
  return failure_;
}

void WriterThread::Loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Stays valid while unlocked, since only this thread sets failure_.
    const bool failed = !failure_.ok();
    lock.unlock();
    changed_.notify_all();  // room in the queue

    Status status;
    Task* const task = item.task;
    if (task == nullptr) {
      for (std::size_t i = 0; i < item.results.size() && !failed && status.ok(); ++i)
        status = sink_(item.results[i]);
    } else if (!failed) {
      status = task->run();
    }

    lock.lock();
    if (!status.ok() && failure_.ok()) failure_ = status;
    if (task != nullptr) {
      task->result = failed ? failure_ : status;
      // Once done is seen, the waiting thread may destroy the task, so it is not touched again.
      task->done = true;
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    }
  }
}

namespace {

class OnThread : public LoanSource {
 public:
  OnThread(LoanSource& source, WriterThread& thread) : source_(source), thread_(thread) {
    fetch_.run = [this] { return source_.Next(&fetched_); };
  }
  Status Next(std::vector<LoanRow>* page) override {
    if (!started_) Fetch();
    TOLVS_RETURN_IF_ERROR(thread_.Wait(&fetch_));
    // The swap must come before Fetch, whose task fills fetched_ on the other thread. An empty
    // page means the end, so nothing more is fetched.
    page->swap(fetched_);
    if (!page->empty()) Fetch();
    return Status::Ok();
  }

 private:
  void Fetch() {
    started_ = true;
    thread_.Start(&fetch_);
  }

  LoanSource& source_;
  WriterThread& thread_;
  bool started_ = false;
  WriterThread::Task fetch_;      // reading the page after the one last returned
  std::vector<LoanRow> fetched_;  // written by that task alone until it has run
};

}  // namespace

std::unique_ptr<LoanSource> SourceOnThread(LoanSource& source, WriterThread& thread) {
  return std::make_unique<OnThread>(source, thread);
}

}  // namespace tolvs::payroll
