// The trace file of a run: one line per trace record. A regular file is written beside its target under a
// temporary name and put in place only when the period commits, so a run that fails leaves a trace file it
// would have replaced as it was; a device or pipe is written directly.
#ifndef TOLVS_PAYROLL_PERIOD_TRACE_FILE_H_
#define TOLVS_PAYROLL_PERIOD_TRACE_FILE_H_

#include <cstdio>
#include <string>
#include <vector>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

class TraceFile {
 public:
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  // Removes the temporary file unless it was put in place.
  ~TraceFile();

  // Opens the trace for `path`. Refuses a path that is one of `protected_files` (the same file by device and
  // inode, whatever its name: the database's own files), before anything is opened for writing.
  Status Open(const std::string& path, const std::vector<std::string>& protected_files);
  bool is_open() const { return file_ != nullptr; }
  // Appends lines; a failure shows at Finish.
  void Write(const std::vector<std::string>& lines);
  // Writes out what is buffered and syncs it: a trace that cannot be written fails the run before it commits.
  Status Finish();
  // Puts the trace in place of its target, once the period has committed.
  Status Commit();

 private:
  void Close();

  std::string path_;
  std::string temporary_;  // empty when writing to the target directly
  std::FILE* file_ = nullptr;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_TRACE_FILE_H_
