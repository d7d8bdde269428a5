/*
 * Writes trace lines to a temporary file beside the target, or straight to a target that is not a
 * regular file. The calls go in the order Open, Write, Finish, then the database commit, then
 * Commit, which renames the temporary file over the target. A non-empty temporary_ means that the
 * destructor still has a file to remove. With no file open, Write, Finish and Commit do nothing.
 */
#include "payroll/period/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tolvs::payroll {
namespace {

// Resolves links in the part of each path that exists and keeps the rest, so a file yet to be made
// can be compared. A path that cannot be resolved counts as different.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

}  // namespace

TraceFile::~TraceFile() {
  Close();
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void TraceFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

Status TraceFile::Open(const std::string& path, const std::vector<std::string>& protected_files) {
  path_ = path;
  struct stat target {};
  const bool exists = stat(path.c_str(), &target) == 0;
  for (const std::string& file : protected_files) {
    // The same file whatever its name; a file that does not exist yet (the write-ahead log before the run
    // makes it) by the path it will have.
    struct stat own {};
    const bool same =
        exists ? stat(file.c_str(), &own) == 0 && own.st_dev == target.st_dev && own.st_ino == target.st_ino
               : SamePath(path, file);
    if (same) {
      return Status::Error("the trace file " + path + " is the database's own file " + file +
                           "; name another file for the trace");
    }
  }
  if (exists && !S_ISREG(target.st_mode)) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr)
      return Status::Error("cannot write the trace file " + path + ": " + std::strerror(errno));
    return Status::Ok();
  }
  // In the target's own directory, so that the rename in Commit stays within one file system.
  std::string name = path + ".tmp-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return Status::Error("cannot write the trace file " + path + ": " + std::strerror(errno));
  temporary_ = name;
  // The mode a new file would get, or the mode of the file it replaces.
  mode_t mode = 0;
  if (exists) {
    mode = target.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644, where mkstemp alone would leave 0600.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  (void)fchmod(fd, mode);
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    close(fd);
    return Status::Error("cannot write the trace file " + path + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

void TraceFile::Write(const std::vector<std::string>& lines) {
  if (file_ == nullptr) return;
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
  }
}

Status TraceFile::Finish() {
  if (file_ == nullptr) return Status::Ok();
  // Only the temporary file is synced; a pipe or device may not support fsync.
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0 ||
      (!temporary_.empty() && fsync(fileno(file_)) != 0)) {
    return Status::Error("writing the trace file " + path_);
  }
  return Status::Ok();
}

Status TraceFile::Commit() {
  if (file_ == nullptr) return Status::Ok();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (temporary_.empty()) return closed ? Status::Ok() : Status::Error("writing the trace file " + path_);
  if (!closed || rename(temporary_.c_str(), path_.c_str()) != 0) {
    // Emptying temporary_ keeps the destructor from deleting the only copy of the trace.
    const std::string kept = std::exchange(temporary_, std::string());
    return Status::Error("the period was committed, but its trace could not be put in place at " + path_ +
                         ": " + std::strerror(errno) + " (the trace is left in " + kept + ")");
  }
  temporary_.clear();
  return Status::Ok();
}

}  // namespace tolvs::payroll
