// An SQLite VFS for tests that passes everything to the default VFS but can fail writes: after a set count of
// successful writes, every write fails with a chosen error (a full disk, an I/O error). Opened through the
// URI parameter vfs=faulty.
#ifndef TOLVS_TESTS_FAULTY_VFS_H_
#define TOLVS_TESTS_FAULTY_VFS_H_

namespace tolvs::testing {

// Registers the VFS once. Writes fail after `writes_allowed` more of them (-1: never) with `error`.
void InstallFaultyVfs();
void FailWritesAfter(long writes_allowed, int error);
// Writes made since the last FailWritesAfter.
long FaultyWrites();

}  // namespace tolvs::testing

#endif  // TOLVS_TESTS_FAULTY_VFS_H_
