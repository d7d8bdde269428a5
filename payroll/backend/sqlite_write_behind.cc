#include "payroll/backend/sqlite_write_behind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tolvs::payroll {
namespace {

// How often the writing is asked for: often enough that little is left at a commit, seldom enough that the
// asking costs nothing a run would see.
constexpr std::chrono::milliseconds kInterval(100);

#ifdef __linux__
// A descriptor this process holds open on the file at `path`; -1 when it holds none.
int OpenDescriptorOf(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return -1;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(fds)) continue;
    struct stat open_file {};
    if (fstat(static_cast<int>(fd), &open_file) == 0 && open_file.st_dev == file.st_dev &&
        open_file.st_ino == file.st_ino) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(fds);
  return found;
}

// Starts the writing of the file's dirty pages, without waiting for it.
void StartWriting(int fd) { (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
#endif

}  // namespace

WriteBehind::WriteBehind(const std::string& path) : log_path_(path + "-wal") {
#ifdef __linux__
  database_ = OpenDescriptorOf(path);
  if (database_ < 0) return;
  thread_ = std::thread([this] { Loop(); });
#endif
}

WriteBehind::~WriteBehind() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stop_changed_.notify_all();
    thread_.join();
  }
  if (log_ >= 0) close(log_);
}

// Allocates nothing: worker processes are forked while it runs, and take none of its state with them.
void WriteBehind::Loop() {
#ifdef __linux__
  std::unique_lock lock(mutex_);
  while (!stop_changed_.wait_for(lock, kInterval, [&] { return stop_; })) {
    lock.unlock();
    if (log_ < 0) log_ = open(log_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (log_ >= 0) StartWriting(log_);
    StartWriting(database_);
    lock.lock();
  }
#endif
}

}  // namespace tolvs::payroll
