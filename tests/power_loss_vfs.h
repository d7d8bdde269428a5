// An SQLite VFS for tests that models what survives a power loss. Everything passes to the default VFS, so
// the files on disk always hold every write (what the operating system's cache would show); beside that the
// VFS keeps, per file, the content as of its last sync and the writes and truncations made since. Opened
// through the URI parameter vfs=powerloss.
//
// The VFS counts every write, sync, truncation and deletion. Armed with LosePowerAt(n), the n-th of them
// (from 0) does not happen: instead the power goes. Each file is put back to what was synced (and, when
// unsynced writes are torn, some of the writes since land whole, some in part, 512-byte sector by sector,
// some not at all), the shared-memory index of the write-ahead log is removed as the volatile memory it is,
// and the process ends at once with kPowerLostExit. A file never synced since it was made is gone, unless a
// torn write of it landed. Deletions are durable once done, as the default VFS syncs the directory.
#ifndef TOLVS_TESTS_POWER_LOSS_VFS_H_
#define TOLVS_TESTS_POWER_LOSS_VFS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tolvs::testing {

constexpr int kPowerLostExit = 77;
constexpr int kOtherEventsExit = 78;  // the events up to the loss were not the expected ones

struct FileEvent {
  enum class Kind { Write, Sync, Truncate, Delete };
  Kind kind;
  std::string file;  // the full path SQLite names
  int64_t offset = 0;
  int64_t size = 0;  // bytes written, or the size truncated to

  bool operator==(const FileEvent&) const = default;
};

// What becomes of the writes not yet synced: lost, torn (some whole, some in part, some not at all), or kept
// (the process is killed, and the operating system keeps every write it was given, shared memory included).
enum class Unsynced { Lost, Torn, Kept };

// Registers the VFS once.
void InstallPowerLossVfs();
// Forgets the files seen so far, clears the events and disarms: the next events are recorded.
void ResetPowerLoss();
const std::vector<FileEvent>& PowerLossEvents();
// Resets and arms: the power goes at event `at`; `seed` picks what a torn loss keeps. With `expected` (the
// events of a recorded run) the process ends with kOtherEventsExit instead when the events so far differ
// from its first ones, so that the event numbers of the recorded run name the same points.
void LosePowerAt(long at, Unsynced unsynced, uint64_t seed, const std::vector<FileEvent>* expected = nullptr);
// The power goes now, between events, as armed by LosePowerAt.
[[noreturn]] void LosePowerNow();

}  // namespace tolvs::testing

#endif  // TOLVS_TESTS_POWER_LOSS_VFS_H_
