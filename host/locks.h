// The locks a run holds to keep another run away where the two would meet,
// each directory or file locked once however many roles it has in the run
// (a second lock of one process on one file would stand in its own way).
// They die with the process and leave nothing behind on the disk.
#ifndef TROVEX_HOST_LOCKS_H_
#define TROVEX_HOST_LOCKS_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/disk.h"
#include "host/files.h"

struct HeldLock {
  std::unique_ptr<DirLock> lock;
  std::uint64_t device = 0, inode = 0;  // what it is on
};
using RunLocks = std::vector<HeldLock>;

// Locks the directory `dir` for the run: 0 when it is held now or was
// already, kLockViolation when another process holds it, or the DOS number
// of why it cannot be locked (a missing directory is path not found).
int LockDirForRun(RunLocks& held, const DiskDir& at, std::string_view dir);
// The same for the file `name` (Disk::LockFile: `make` makes it when
// missing, and `*made` then says so).
int LockFileForRun(RunLocks& held, const DiskDir& at, std::string_view name, bool make,
                   bool* made = nullptr);
// True when one of `held` is on what `name` leads to.
bool HoldsLockOn(const RunLocks& held, const DiskDir& at, std::string_view name);

#endif  // TROVEX_HOST_LOCKS_H_
