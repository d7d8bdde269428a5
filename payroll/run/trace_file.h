// The trace file of a run: one line per trace record, written as an OutputFile (never over the database's
// own files; a regular file put in place only when the period commits, a device or pipe written directly).
#ifndef TOLVS_PAYROLL_RUN_TRACE_FILE_H_
#define TOLVS_PAYROLL_RUN_TRACE_FILE_H_

#include <string>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/run/output_file.h"

namespace tolvs::payroll {

class TraceFile {
 public:
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Opens the trace for `path`, refusing one of `protected_files` as OutputFile::Open does.
  Status Open(const std::string& path, const std::vector<std::string>& protected_files) {
    return file_.Open(path, protected_files, "the trace file");
  }
  bool is_open() const { return file_.is_open(); }
  // Appends lines; a failure shows at Finish.
  void Write(const std::vector<std::string>& lines);
  // Writes out what is buffered and syncs it: a trace that cannot be written fails the run before it commits.
  Status Finish() { return file_.Finish(); }
  // Puts the trace in place of its target, once the period has committed.
  Status Commit() { return file_.Commit(); }

 private:
  OutputFile file_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RUN_TRACE_FILE_H_
