#include "payroll/sqlite/sqlite_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tolvs::payroll {
namespace {

// The journal mode the connection reports, lower case; "" when it cannot be read.
std::string CurrentMode(sqlite3* db, const char* pragma, int* rc) {
  sqlite3_stmt* stmt = nullptr;
  std::string mode;
  *rc = sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step(stmt);
    if (*rc == SQLITE_ROW) {
      mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      *rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return mode;
}

// Sets the journal mode; true when the connection then reports `mode`. Changing the mode takes the file for
// itself: another connection that reads or writes makes it fail at once, whatever the busy timeout, so it is
// tried again until `timeout_ms` have passed.
bool SetMode(sqlite3* db, const std::string& mode, int timeout_ms, int* waited_ms, int* rc) {
  const std::string pragma = "PRAGMA journal_mode = " + mode;
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    if (CurrentMode(db, pragma.c_str(), rc) == mode && *rc == SQLITE_OK) return true;
    // A mode that did not change with no error is another connection's doing too.
    if (*rc == SQLITE_OK) *rc = SQLITE_BUSY;
    *waited_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count());
    if ((*rc & 0xff) != SQLITE_BUSY && (*rc & 0xff) != SQLITE_LOCKED) return false;
    if (*waited_ms >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadNote(const std::string& path) {
  std::ifstream in(JournalModeNote(path));
  std::string mode;
  in >> mode;
  return mode;
}

// Writes the note and syncs it and its folder, so that it outlives a crash of the run.
bool WriteNote(const std::string& path, const std::string& mode) {
  const std::string note = JournalModeNote(path);
  const int fd = open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = mode + "\n";
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  const std::string folder = std::filesystem::path(note).parent_path().string();
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return written;
}

}  // namespace

std::string JournalModeNote(const std::string& path) { return path + "-tolvs-mode"; }

int SwitchToWriteAheadLog(sqlite3* db, const std::string& path, int timeout_ms, std::string* own) {
  int rc = SQLITE_OK;
  const std::string current = CurrentMode(db, "PRAGMA journal_mode", &rc);
  if (rc != SQLITE_OK) return rc;
  if (current == "wal") {
    // Already in the write-ahead log: a note left by a run that did not end knows the file's own mode.
    const std::string noted = ReadNote(path);
    *own = noted.empty() ? current : noted;
    return SQLITE_OK;
  }
  *own = current;
  if (!path.empty() && !WriteNote(path, *own)) return SQLITE_CANTOPEN;
  int waited = 0;
  SetMode(db, "wal", timeout_ms, &waited, &rc);
  return rc;
}

int PutJournalModeBack(sqlite3* db, const std::string& path, const std::string& own) {
  if (own.empty() || own == "wal") return SQLITE_OK;
  int rc = SQLITE_OK, waited = 0;
  // No waiting: a reader that keeps the file now keeps it in the write-ahead log, and the note stays.
  if (!SetMode(db, own, 0, &waited, &rc)) return rc;
  if (!path.empty()) std::remove(JournalModeNote(path).c_str());
  return SQLITE_OK;
}

void RepairJournalMode(sqlite3* db, const std::string& path) {
  if (path.empty() || access(JournalModeNote(path).c_str(), F_OK) != 0) return;
  const std::string noted = ReadNote(path);
  int rc = SQLITE_OK;
  if (noted.empty() || CurrentMode(db, "PRAGMA journal_mode", &rc) != "wal") return;
  (void)PutJournalModeBack(db, path, noted);
}

}  // namespace tolvs::payroll
