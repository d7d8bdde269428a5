// A run's switch of an SQLite file to the write-ahead log and back, remembered across a crash.
//
// Before the switch, the file's own journal mode is written to a note beside it (`<file>-tolvs-mode`,
// synced); putting the mode back removes the note. A run that was killed leaves the note, and the next
// connection that opens the file puts the mode back (when no other connection has the file open) instead of
// taking the write-ahead log for the file's own mode.
#ifndef TOLVS_PAYROLL_SQLITE_SQLITE_JOURNAL_H_
#define TOLVS_PAYROLL_SQLITE_SQLITE_JOURNAL_H_

#include <sqlite3.h>

#include <string>

namespace tolvs::payroll {

// The note of the file at `path`.
std::string JournalModeNote(const std::string& path);

// Each answers an SQLite result code: SQLITE_OK, SQLITE_BUSY when other connections kept the file, or what
// else failed (SQLITE_CANTOPEN: the note could not be written).

// Switches to the write-ahead log, waiting up to `timeout_ms` while other connections keep the file; *own is
// the file's own mode, to put back.
int SwitchToWriteAheadLog(sqlite3* db, const std::string& path, int timeout_ms, std::string* own);
// Puts the file's own mode back and removes the note; a failure leaves the note for the next connection.
int PutJournalModeBack(sqlite3* db, const std::string& path, const std::string& own);
// At opening: puts back the mode of a note left by a run that did not end, when nothing else holds the file.
void RepairJournalMode(sqlite3* db, const std::string& path);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SQLITE_SQLITE_JOURNAL_H_
