/*
 * Takes locks and records each by the device and inode behind the name, so two spellings of one
 * file or directory share one lock. A request first looks for a held match, then asks the disk,
 * then looks the name up to record what it leads to.
 */
#include "host/locks.h"

namespace {

bool Holds(const RunLocks& held, const FileInfo& info) {
  for (const HeldLock& h : held)
    if (h.device == info.device && h.inode == info.inode) return true;
  return false;
}

// Keeps `lock`, on what `name` leads to now.
int Keep(RunLocks& held, const DiskDir& at, std::string_view name, std::unique_ptr<DirLock> lock) {
  FileInfo info;
  // On failure the lock is destroyed with the parameter and nothing is recorded.
  if (int rc = at.disk->StatTarget(at.path, name, &info)) return rc;
  held.push_back({std::move(lock), info.device, info.inode});
  return kDosOk;
}

}  // namespace

bool HoldsLockOn(const RunLocks& held, const DiskDir& at, std::string_view name) {
  FileInfo info;
  return at.disk->StatTarget(at.path, name, &info) == kDosOk && Holds(held, info);
}

int LockDirForRun(RunLocks& held, const DiskDir& at, std::string_view dir) {
  if (HoldsLockOn(held, at, dir)) return kDosOk;
  std::unique_ptr<DirLock> lock;
  if (int rc = at.disk->LockDir(at.path, dir, &lock)) return rc;
  return Keep(held, at, dir, std::move(lock));
}

int LockFileForRun(RunLocks& held, const DiskDir& at, std::string_view name, bool make,
                   bool* made) {
  bool making = false;
  if (made) *made = false;
  if (HoldsLockOn(held, at, name)) return kDosOk;
  std::unique_ptr<DirLock> lock;
  if (int rc = at.disk->LockFile(at.path, name, make, &lock, &making)) return rc;
  // Set before the lock is recorded, so the caller learns of a newly made file even if that step
  // fails.
  if (made) *made = making;
  return Keep(held, at, name, std::move(lock));
}
