// What the tests' SQLite VFSes share: each wraps the default VFS's files, watching some of their methods and
// passing the rest through.
#ifndef TOLVS_TESTS_WRAPPING_VFS_H_
#define TOLVS_TESTS_WRAPPING_VFS_H_

#include <sqlite3.h>

namespace tolvs::testing {

// `File` begins with `sqlite3_file base; sqlite3_file* real;`; the real file lies right after it, in the
// space the VFS's szOsFile asks for.
template <typename File>
sqlite3_file* RealFile(sqlite3_file* f) {
  return reinterpret_cast<File*>(f)->real;
}

// Methods that pass every call to the real file; a VFS sets the ones it watches. Memory-mapped I/O is left
// off (version 2), so that every page goes through Read and Write.
template <typename File>
sqlite3_io_methods PassingMethods() {
  constexpr auto real = RealFile<File>;
  sqlite3_io_methods m{};
  m.iVersion = 2;
  m.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
  m.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), p, n, off);
  };
  m.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xWrite(real(f), p, n, off);
  };
  m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
  };
  m.xSync = [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
  m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
  };
  m.xLock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); };
  m.xUnlock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); };
  m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
  };
  m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
  };
  m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
  m.xDeviceCharacteristics = [](sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
  };
  m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
  };
  m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
  };
  m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
  m.xShmUnmap = [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); };
  return m;
}

// Opens the real file through `base` and gives the wrapper `methods`, or none when the real file has none
// (a failed open).
template <typename File>
int OpenWrapped(sqlite3_vfs* base, const sqlite3_io_methods* methods, sqlite3_filename name,
                sqlite3_file* file, int flags, int* out_flags) {
  auto* f = reinterpret_cast<File*>(file);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  const int rc = base->xOpen(base, name, f->real, flags, out_flags);
  f->base.pMethods = f->real->pMethods != nullptr ? methods : nullptr;
  return rc;
}

// `vfs` made a copy of the default VFS named `name`, with files of type `File`; its xOpen (and whatever else
// it watches) is the caller's to set before registering it.
template <typename File>
sqlite3_vfs* WrapDefaultVfs(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  *vfs = *base;
  vfs->zName = name;
  vfs->szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
  vfs->pNext = nullptr;
  return base;
}

}  // namespace tolvs::testing

#endif  // TOLVS_TESTS_WRAPPING_VFS_H_
