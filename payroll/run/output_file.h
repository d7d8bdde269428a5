// A file a command writes beside its database work: a run's trace or explanations, a schedule's chart.
//
// Such a path comes from the command line, so it may name anything: the database itself under another name,
// a link to it, a device. An OutputFile never writes over the database's own files, writes a device or a
// pipe directly, and replaces a regular file only once the work it reports on is done, through a temporary
// file beside it, so a command that fails leaves the file it would have replaced as it was.
#ifndef TOLVS_PAYROLL_RUN_OUTPUT_FILE_H_
#define TOLVS_PAYROLL_RUN_OUTPUT_FILE_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was put in place.
  ~OutputFile();

  // Opens `path` for writing; `what` names the file in messages ("the trace file"). Refuses, before anything
  // is opened for writing, a path that is one of `protected_files` (the database's own files): the same file
  // by device and inode, whatever its name and however many links lead to it, or by path for one that does
  // not exist yet. A symbolic link is followed to the file it names, which is what gets replaced; the link
  // stays. A regular file, or a new one, is written under a temporary name beside it and put in place by
  // Commit with the mode of the file it replaces; anything else (a device, a pipe) is written directly.
  Status Open(const std::string& path, const std::vector<std::string>& protected_files, std::string what);
  bool is_open() const { return file_ != nullptr; }
  // Appends bytes; a failure shows at Finish.
  void Write(std::string_view bytes);
  // Writes out what is buffered and syncs a temporary file: a file that cannot be written fails the command
  // before its work commits.
  Status Finish();
  // Puts the file in place of its target, once the work it reports on has committed. Finish first.
  Status Commit();

 private:
  void Close();

  std::string what_;
  std::string path_;       // the file written: the command line's path with its links followed
  std::string temporary_;  // empty when writing to the target directly
  std::FILE* file_ = nullptr;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RUN_OUTPUT_FILE_H_
