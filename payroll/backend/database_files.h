// What a database held in files on this machine offers (SQLite): the files themselves, so that nothing a
// command writes lands on them, and whether they are still where they were opened. Asked for through
// Database::files(); a server's database has none.
#ifndef TOLVS_PAYROLL_BACKEND_DATABASE_FILES_H_
#define TOLVS_PAYROLL_BACKEND_DATABASE_FILES_H_

#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Part of the Database that returned it: it lives as long as that database and is used under its thread rule.
class DatabaseFiles {
 public:
  DatabaseFiles(const DatabaseFiles&) = delete;
  DatabaseFiles& operator=(const DatabaseFiles&) = delete;

  // The paths of every file that holds or may come to hold the database, whether or not it exists now
  // (SQLite: the file, its write-ahead log, shared memory and rollback journal, and the note that keeps its
  // journal mode while a run has switched it); the database's own file first. Empty for a database in
  // memory.
  virtual std::vector<std::string> Paths() const = 0;
  // Refuses to go on when the database is no longer where it was opened (the file was moved or deleted while
  // open), so that a commit is not reported that nobody will find; the message names the file, and `work`
  // what was about to commit ("run", "close").
  virtual Status CheckInPlace(std::string_view work) = 0;

 protected:
  DatabaseFiles() = default;
  virtual ~DatabaseFiles() = default;
};

// The files of `db` that a command must never write over: DatabaseFiles::Paths, none when `db` has no files.
inline std::vector<std::string> FilesOf(Database& db) {
  const DatabaseFiles* files = db.files();
  return files != nullptr ? files->Paths() : std::vector<std::string>();
}

// DatabaseFiles::CheckInPlace of `db`, or ok when it has no files.
inline Status CheckInPlace(Database& db, std::string_view work) {
  DatabaseFiles* files = db.files();
  return files != nullptr ? files->CheckInPlace(work) : Status::Ok();
}

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_DATABASE_FILES_H_
