/*
 * Models each named file as a durable copy plus a queue of changes made since its last sync, and
 * rewrites the real files from that model when the power goes. Open starts tracking a path; Write
 * and Truncate report to Event, call the base VFS and queue the change; Sync folds the queue into
 * the durable copy. Event compares the running count with the armed number and hands over to
 * LosePower, which ends the process. The state is global to the process and has no locking, so
 * arming belongs before the database is opened, in a process that may be sacrificed.
 */
#include "tests/power_loss_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "tests/wrapping_vfs.h"

namespace tolvs::testing {
namespace {

constexpr int64_t kSector = 512;

// A write or a truncation not yet synced.
struct Pending {
  bool truncate = false;
  int64_t offset = 0;  // or the size truncated to
  std::string data;
};

struct FileState {
  // Kept apart from the content because an empty string cannot tell a missing file from one synced
  // while empty. After a deletion it stays false until the next sync of that path.
  bool durable_exists = false;
  std::string durable;  // the content as of the last sync
  std::vector<Pending> pending;
  bool main_db = false;
};

std::map<std::string, FileState> files;
std::vector<FileEvent> events;
long lose_at = -1;
Unsynced unsynced_mode = Unsynced::Lost;
uint64_t loss_seed = 0;
// Borrowed, so the caller's vector must live until the loss.
const std::vector<FileEvent>* expected_events = nullptr;

void Apply(const Pending& p, std::string* content) {
  if (p.truncate) {
    content->resize(static_cast<std::size_t>(p.offset));
    return;
  }
  const auto end = static_cast<std::size_t>(p.offset) + p.data.size();
  // A write past the end fills the gap with zeros: 50 bytes at offset 200 on 100 bytes of content
  // give 250, with bytes 100 to 199 zero.
  if (content->size() < end) content->resize(end, '\0');
  content->replace(static_cast<std::size_t>(p.offset), p.data.size(), p.data);
}

void WriteFileOrDie(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) _exit(3);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) _exit(3);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// The power goes while `interrupted` (a write, if any) is under way. Never returns.
[[noreturn]] void LosePower(const std::string* interrupted_file, const Pending* interrupted) {
  // The size test comes first so that std::equal cannot read past the expected events. The
  // interrupted event is not yet recorded and so is not compared.
  if (expected_events != nullptr && (expected_events->size() < events.size() ||
                                     !std::equal(events.begin(), events.end(), expected_events->begin()))) {
    _exit(kOtherEventsExit);
  }
  if (unsynced_mode == Unsynced::Kept) _exit(kPowerLostExit);
  // The map walks its paths in sorted order, so the same seed and events tear the same way again.
  std::mt19937_64 random(loss_seed);
  for (auto& [path, state] : files) {
    bool exists = state.durable_exists;
    std::string content = state.durable;
    if (unsynced_mode == Unsynced::Torn) {
      std::vector<const Pending*> writes;
      for (const Pending& p : state.pending) writes.push_back(&p);
      // The interrupted write never reached the queue, so it joins here as the newest one.
      if (interrupted != nullptr && interrupted_file != nullptr && *interrupted_file == path)
        writes.push_back(interrupted);
      for (const Pending* p : writes) {
        const auto choice = random() % 3;  // not at all, whole, in part
        if (choice == 0) continue;
        // Set before the sectors are drawn: a write landing in part makes the file exist even if
        // none of its sectors is kept.
        exists = true;
        if (choice == 1 || p->truncate) {
          Apply(*p, &content);
          continue;
        }
        // Sectors count from the start of the write: 4096 bytes at 8192 make eight pieces, at
        // 8192, 8704 and so on, each kept or dropped by its own draw. The last piece may be
        // shorter.
        for (int64_t at = 0; at < static_cast<int64_t>(p->data.size()); at += kSector) {
          if (random() % 2 == 0) continue;
          Apply({false, p->offset + at, p->data.substr(static_cast<std::size_t>(at), kSector)}, &content);
        }
      }
    }
    if (exists) {
      WriteFileOrDie(path, content);
    } else {
      unlink(path.c_str());
    }
    if (state.main_db) unlink((path + "-shm").c_str());
  }
  // _exit runs no destructors or exit handlers, so SQLite cannot tidy up the files just written.
  _exit(kPowerLostExit);
}

// Counts an event; at the armed one the power goes instead.
void Event(FileEvent::Kind kind, const std::string& file, int64_t offset, int64_t size,
           const Pending* write) {
  // The count of recorded events is the number of the one about to happen: with lose_at 3, events
  // 0 to 2 are done and the next is cut off before it reaches the base VFS.
  if (lose_at >= 0 && static_cast<long>(events.size()) == lose_at) LosePower(&file, write);
  events.push_back({kind, file, offset, size});
}

FileState& Track(const std::string& path) {
  auto [it, added] = files.try_emplace(path);
  if (added) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      it->second.durable_exists = true;
      it->second.durable.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return it->second;
}

struct PowerLossFile {
  // Must stay first, since Of casts SQLite's sqlite3_file pointer to this struct.
  sqlite3_file base;
  sqlite3_file* real;
  std::string* path;  // null for a temporary file, which is not tracked
};

PowerLossFile* Of(sqlite3_file* f) { return reinterpret_cast<PowerLossFile*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return RealFile<PowerLossFile>(f); }

int Close(sqlite3_file* f) {
  const int rc = Real(f)->pMethods->xClose(Real(f));
  // Only the name is freed; the path's entry in files stays, so unsynced writes of a closed file
  // can still be lost.
  delete Of(f)->path;
  Of(f)->path = nullptr;
  return rc;
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  const std::string* path = Of(f)->path;
  if (path == nullptr) return Real(f)->pMethods->xWrite(Real(f), p, n, off);
  Pending write{false, off, std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))};
  Event(FileEvent::Kind::Write, *path, off, n, &write);
  const int rc = Real(f)->pMethods->xWrite(Real(f), p, n, off);
  if (rc == SQLITE_OK) Track(*path).pending.push_back(std::move(write));
  return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  const std::string* path = Of(f)->path;
  if (path == nullptr) return Real(f)->pMethods->xTruncate(Real(f), size);
  // No pending change is passed, so an interrupted truncation never lands, even in a torn loss.
  Event(FileEvent::Kind::Truncate, *path, 0, size, nullptr);
  const int rc = Real(f)->pMethods->xTruncate(Real(f), size);
  if (rc == SQLITE_OK) Track(*path).pending.push_back({true, size, {}});
  return rc;
}
int Sync(sqlite3_file* f, int flags) {
  const std::string* path = Of(f)->path;
  if (path == nullptr) return Real(f)->pMethods->xSync(Real(f), flags);
  Event(FileEvent::Kind::Sync, *path, 0, 0, nullptr);
  const int rc = Real(f)->pMethods->xSync(Real(f), flags);
  if (rc == SQLITE_OK) {
    FileState& state = Track(*path);
    // Order matters: a write followed by a truncation to 0 leaves nothing, the reverse leaves the
    // written bytes.
    for (const Pending& p : state.pending) Apply(p, &state.durable);
    state.pending.clear();
    state.durable_exists = true;
  }
  return rc;
}
const sqlite3_io_methods kMethods = [] {
  sqlite3_io_methods m = PassingMethods<PowerLossFile>();
  m.xClose = Close;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  return m;
}();

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs power_loss_vfs;

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = Of(file);
  // Cleared before the open, so that a failed one leaves no stray pointer for Close to delete.
  f->path = nullptr;
  const int rc = OpenWrapped<PowerLossFile>(base_vfs, &kMethods, name, file, flags, out_flags);
  if (rc == SQLITE_OK && name != nullptr && (flags & SQLITE_OPEN_DELETEONCLOSE) == 0) {
    f->path = new std::string(name);
    FileState& state = Track(*f->path);
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) state.main_db = true;
  }
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  const std::string path(name);
  Event(FileEvent::Kind::Delete, path, 0, 0, nullptr);
  const int rc = base_vfs->xDelete(base_vfs, name, sync_dir);
  if (rc == SQLITE_OK) {
    FileState& state = Track(path);
    state.durable_exists = false;
    state.durable.clear();
    // Without this, a torn loss could bring the deleted file back from its old writes.
    state.pending.clear();
  }
  return rc;
}

}  // namespace

void InstallPowerLossVfs() {
  static const bool installed = [] {
    base_vfs = WrapDefaultVfs<PowerLossFile>(&power_loss_vfs, "powerloss");
    power_loss_vfs.xOpen = Open;
    power_loss_vfs.xDelete = Delete;
    // The 0 keeps the default VFS as it is; only connections that name this one go through it.
    return sqlite3_vfs_register(&power_loss_vfs, 0) == SQLITE_OK;
  }();
  (void)installed;
}

void ResetPowerLoss() {
  files.clear();
  events.clear();
  lose_at = -1;
}

const std::vector<FileEvent>& PowerLossEvents() { return events; }

void LosePowerAt(long at, Unsynced unsynced, uint64_t seed, const std::vector<FileEvent>* expected) {
  // Must come before the assignments, as it sets lose_at back to -1.
  ResetPowerLoss();
  expected_events = expected;
  lose_at = at;
  unsynced_mode = unsynced;
  loss_seed = seed;
}

void LosePowerNow() { LosePower(nullptr, nullptr); }

}  // namespace tolvs::testing
