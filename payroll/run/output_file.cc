#include "payroll/run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {
namespace {

namespace fs = std::filesystem;

// Whether two paths name the same place, neither of which need exist: each made absolute first, since
// weakly_canonical leaves a relative path whose first element does not exist as it is.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  return !ea && !eb && pa == pb;
}

// `path` with every symbolic link at its end followed, even to a file that does not exist yet; a loop of
// links is an error, as the system's own lookup makes it.
Status FollowLinks(const std::string& path, std::string* followed) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      *followed = at.string();
      return Status::Ok();
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec)
      return Status::Error("cannot read the link " + QuotedForMessage(at.string()) + ": " + ec.message());
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return Status::Error("too many levels of symbolic links at " + QuotedForMessage(path));
}

}  // namespace

OutputFile::~OutputFile() {
  Close();
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

Status OutputFile::Open(const std::string& path, const std::vector<std::string>& protected_files,
                        std::string what) {
  what_ = std::move(what);
  const std::string named = what_ + " " + EscapedForMessage(path);
  if (path.empty()) return Status::Error(what_ + " has no name");
  TOLVS_RETURN_IF_ERROR(FollowLinks(path, &path_));
  struct stat target {};
  const bool exists = stat(path_.c_str(), &target) == 0;
  for (const std::string& file : protected_files) {
    // The same file whatever its name; a file that does not exist yet (the write-ahead log before a run
    // makes it) by the path it will have.
    struct stat own {};
    const bool same =
        exists ? stat(file.c_str(), &own) == 0 && own.st_dev == target.st_dev && own.st_ino == target.st_ino
               : SamePath(path_, file);
    if (same) {
      return Status::Error(named + " is the database's own file " + EscapedForMessage(file) +
                           "; name another file for it");
    }
  }
  if (exists && S_ISDIR(target.st_mode)) return Status::Error(named + " is a directory; name a file");
  if (exists && !S_ISREG(target.st_mode)) {
    file_ = std::fopen(path_.c_str(), "w");
    if (file_ == nullptr) return Status::Error("cannot write " + named + ": " + std::strerror(errno));
    return Status::Ok();
  }
  std::string name = path_ + ".tmp-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return Status::Error("cannot write " + named + ": " + std::strerror(errno));
  temporary_ = name;
  // The mode a new file would get, or the mode of the file it replaces.
  mode_t mode = 0;
  if (exists) {
    mode = target.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  (void)fchmod(fd, mode);
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    close(fd);
    return Status::Error("cannot write " + named + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

void OutputFile::Write(std::string_view bytes) {
  if (file_ != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

Status OutputFile::Finish() {
  if (file_ == nullptr) return Status::Ok();
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0 ||
      (!temporary_.empty() && fsync(fileno(file_)) != 0)) {
    return Status::Error("writing " + what_ + " " + EscapedForMessage(path_));
  }
  return Status::Ok();
}

Status OutputFile::Commit() {
  if (file_ == nullptr) return Status::Ok();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (temporary_.empty()) {
    return closed ? Status::Ok() : Status::Error("writing " + what_ + " " + EscapedForMessage(path_));
  }
  if (!closed || rename(temporary_.c_str(), path_.c_str()) != 0) {
    const std::string kept = std::exchange(temporary_, std::string());
    return Status::Error("the work was committed, but " + what_ + " could not be put in place at " +
                         EscapedForMessage(path_) + ": " + std::strerror(errno) + " (it is left in " +
                         EscapedForMessage(kept) + ")");
  }
  temporary_.clear();
  return Status::Ok();
}

}  // namespace tolvs::payroll
