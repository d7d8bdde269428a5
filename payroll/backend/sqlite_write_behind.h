// Writing behind a long SQLite write transaction: while it runs, the kernel is asked now and then to start
// writing to disk what SQLite has written to the database file and its write-ahead log so far.
//
// A period's transaction writes hundreds of megabytes that the kernel otherwise keeps in memory until the
// commit's syncs: the log's at the commit, then the database file's after the log is copied into it. Those
// syncs then wait for all of it at once, while the disk had stood idle through the run. Asking for the
// writing early changes nothing of what is durable when: SQLite's syncs stay where they are and still wait
// for everything, there is only less left for them.
#ifndef TOLVS_PAYROLL_BACKEND_SQLITE_WRITE_BEHIND_H_
#define TOLVS_PAYROLL_BACKEND_SQLITE_WRITE_BEHIND_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tolvs::payroll {

class WriteBehind {
 public:
  // Starts asking for the writing of the database file at `path` and of its log (`path`-wal, once it
  // exists). Does nothing where the system cannot be asked (other than Linux) or no open descriptor of the
  // file is found.
  explicit WriteBehind(const std::string& path);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Stops asking; what was asked for goes on being written by the kernel.
  ~WriteBehind();

 private:
  void Loop();

  const std::string log_path_;
  // A descriptor of the database file that SQLite opened, not one of this object's: closing any descriptor
  // of a file drops every POSIX lock the process holds on it, SQLite's too. The log holds no lock of
  // SQLite's, so its descriptor is this object's own.
  int database_ = -1;
  int log_ = -1;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_SQLITE_WRITE_BEHIND_H_
