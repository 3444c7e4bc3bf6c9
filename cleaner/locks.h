// Locks that keep two runs apart. A run that cannot take one says which
// run is in the way and stops with exit code 1, before it has changed
// anything.
#ifndef TROVEX_CLEANER_LOCKS_H_
#define TROVEX_CLEANER_LOCKS_H_

#include <string_view>

#include "cleaner/state.h"

// For the whole run: the work directory, the archiver directory and the
// directory of archives, once SPAT and the directory argument are known.
void TakeRunLocks(CleanerState& s);
// While a stopped run's set-aside archive is put back: its directory.
void LockStoppedRunDirectory(CleanerState& s, std::string_view archive);
void ReleaseStoppedRunLocks(CleanerState& s);

#endif  // TROVEX_CLEANER_LOCKS_H_
