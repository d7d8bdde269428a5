/*
 * Registers a SQLite VFS named "faulty" that passes writes to the default one until a set number
 * have gone through, then answers further writes with a chosen error. InstallFaultyVfs must run
 * before a database is opened through it, and FailWritesAfter starts each trial. Limit, count and
 * error are shared by the files opened through it.
 */
#include "tests/faulty_vfs.h"

#include <sqlite3.h>

#include <atomic>

#include "tests/wrapping_vfs.h"

namespace tolvs::testing {
namespace {

std::atomic<long> writes_allowed{-1};
std::atomic<long> writes_made{0};
std::atomic<int> write_error{SQLITE_FULL};

struct FaultyFile {
  // SQLite sees only this base, so it has to stay the first member.
  sqlite3_file base;
  sqlite3_file* real;
};

int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  const long allowed = writes_allowed.load();
  // A negative limit turns the faults off. With a limit of 2 the third write fails; refused writes
  // are not counted.
  if (allowed >= 0 && writes_made.load() >= allowed) return write_error.load();
  ++writes_made;
  sqlite3_file* real = RealFile<FaultyFile>(f);
  return real->pMethods->xWrite(real, p, n, off);
}

const sqlite3_io_methods kMethods = [] {
  sqlite3_io_methods m = PassingMethods<FaultyFile>();
  m.xWrite = Write;
  return m;
}();

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs faulty_vfs;

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  return OpenWrapped<FaultyFile>(base_vfs, &kMethods, name, file, flags, out_flags);
}

}  // namespace

void InstallFaultyVfs() {
  // The static makes repeated calls register the VFS just once.
  static const bool installed = [] {
    base_vfs = WrapDefaultVfs<FaultyFile>(&faulty_vfs, "faulty");
    faulty_vfs.xOpen = Open;
    return sqlite3_vfs_register(&faulty_vfs, 0) == SQLITE_OK;
  }();
  (void)installed;
}

void FailWritesAfter(long allowed, int error) {
  writes_made = 0;
  write_error = error;
  writes_allowed = allowed;
}

long FaultyWrites() { return writes_made.load(); }

}  // namespace tolvs::testing
